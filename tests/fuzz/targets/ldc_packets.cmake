halvane_fuzz_target(ldc_packets
  SOURCES ${HALVANE_ROOT}/tests/fuzz/ldc_packets_fuzz.cpp
          ${HALVANE_ROOT}/plugins/stationusb24/LowDutyCycleDecoder.cpp)
