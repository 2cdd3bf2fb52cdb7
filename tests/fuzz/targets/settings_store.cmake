find_package(Qt6 REQUIRED COMPONENTS Core)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
halvane_fuzz_target(settings_store
  SOURCES ${HALVANE_ROOT}/tests/fuzz/settings_store_fuzz.cpp
          ${HALVANE_ROOT}/shared/settings/SettingsStore.cpp
          ${HALVANE_ROOT}/shared/locale/NumberText.cpp
          ${HALVANE_ROOT}/shared/util/AtomicFile.cpp
          ${HALVANE_ROOT}/shared/util/Paths.cpp
          ${HALVANE_ROOT}/shared/strings/HexText.cpp
  LIBS Qt6::Core PkgConfig::PUGIXML)
