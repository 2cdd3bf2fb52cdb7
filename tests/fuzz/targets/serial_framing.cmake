halvane_fuzz_target(serial_framing
  SOURCES ${HALVANE_ROOT}/tests/fuzz/serial_framing_fuzz.cpp
          ${HALVANE_ROOT}/plugins/serial/NodePacketFraming.cpp
  INCLUDES ${HALVANE_ROOT}/plugins/serial)
