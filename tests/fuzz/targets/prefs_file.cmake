find_package(Qt6 REQUIRED COMPONENTS Core)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
halvane_fuzz_target(prefs_file
  SOURCES ${HALVANE_ROOT}/tests/fuzz/prefs_file_fuzz.cpp
          ${HALVANE_ROOT}/shared/prefs/CPreferences.cpp
          ${HALVANE_ROOT}/shared/settings/SettingsStore.cpp
          ${HALVANE_ROOT}/shared/settings/RegistryAccess.cpp
          ${HALVANE_ROOT}/shared/settings/CRegistryKey.cpp
          ${HALVANE_ROOT}/shared/locale/LocaleService.cpp
          ${HALVANE_ROOT}/shared/locale/NumberText.cpp
          ${HALVANE_ROOT}/shared/util/AtomicFile.cpp
          ${HALVANE_ROOT}/shared/util/Paths.cpp
          ${HALVANE_ROOT}/shared/strings/HexText.cpp
  LIBS Qt6::Core PkgConfig::PUGIXML)
