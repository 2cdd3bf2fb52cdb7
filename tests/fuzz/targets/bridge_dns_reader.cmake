halvane_fuzz_target(bridge_dns_reader
  SOURCES ${HALVANE_ROOT}/tests/fuzz/bridge_dns_reader_fuzz.cpp
          ${HALVANE_ROOT}/bridge/discovery/DnsMessage.cpp
  INCLUDES ${HALVANE_ROOT}/bridge)
