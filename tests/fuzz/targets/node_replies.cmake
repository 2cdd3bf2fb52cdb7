halvane_fuzz_target(node_replies
  SOURCES ${HALVANE_ROOT}/tests/fuzz/pellum_24/node_replies_fuzz.cpp
          ${HALVANE_ROOT}/plugins/pellum_24/NodeWire.cpp
  INCLUDES ${HALVANE_ROOT}/plugins/pellum_24)
