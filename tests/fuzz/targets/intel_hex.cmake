halvane_fuzz_target(intel_hex
  SOURCES ${HALVANE_ROOT}/tests/fuzz/intel_hex_fuzz.cpp
          ${HALVANE_ROOT}/plugins/stationusb24/firmware/IntelHex.cpp
          ${HALVANE_ROOT}/plugins/stationusb24/firmware/FirmwareImage.cpp
          ${HALVANE_ROOT}/shared/strings/HexText.cpp
          ${HALVANE_ROOT}/shared/util/AtomicFile.cpp
  INCLUDES ${HALVANE_ROOT}/plugins/stationusb24)
