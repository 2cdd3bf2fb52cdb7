find_package(PkgConfig REQUIRED)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
file(GLOB _device_profile ${HALVANE_ROOT}/host/*/DeviceProfile.cpp)
# Only the reader is fuzzed: the device model the writer uses is not built
# here (the fuzz source stands in for its calls), nor its type
# information, so the vptr check is left out.
halvane_fuzz_target(device_profile
  SOURCES ${HALVANE_ROOT}/tests/fuzz/device_profile_fuzz.cpp ${_device_profile}
          ${HALVANE_ROOT}/shared/locale/NumberText.cpp
          ${HALVANE_ROOT}/shared/util/AtomicFile.cpp
  INCLUDES ${HALVANE_ROOT}/host
  LIBS PkgConfig::PUGIXML)
target_compile_options(device_profile PRIVATE -fno-sanitize=vptr)
target_link_options(device_profile PRIVATE -fno-sanitize=vptr)
