find_package(PkgConfig REQUIRED)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
halvane_fuzz_target(bridge_upnp_description
  SOURCES ${HALVANE_ROOT}/tests/fuzz/bridge_upnp_description_fuzz.cpp
          ${HALVANE_ROOT}/bridge/discovery/SsdpMessage.cpp
          ${HALVANE_ROOT}/bridge/devices/ZUPH.cpp
          ${HALVANE_ROOT}/bridge/devices/NetAddress.cpp
  INCLUDES ${HALVANE_ROOT}/bridge
  LIBS PkgConfig::PUGIXML)
