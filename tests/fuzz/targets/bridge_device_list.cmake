halvane_fuzz_target(bridge_device_list
  SOURCES ${HALVANE_ROOT}/tests/fuzz/bridge_device_list_fuzz.cpp
          ${HALVANE_ROOT}/bridge/devices/DeviceListFile.cpp
          ${HALVANE_ROOT}/bridge/devices/BoundedXml.cpp
          ${HALVANE_ROOT}/bridge/devices/ZUPH.cpp
          ${HALVANE_ROOT}/bridge/devices/NetAddress.cpp
          ${HALVANE_ROOT}/shared/util/AtomicFile.cpp
  INCLUDES ${HALVANE_ROOT}/bridge)
