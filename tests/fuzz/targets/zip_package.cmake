find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(ZLIB REQUIRED)
halvane_fuzz_target(zip_package
  SOURCES ${HALVANE_ROOT}/tests/fuzz/zip_package_fuzz.cpp
          ${HALVANE_ROOT}/shared/zip/CZipPackage.cpp
          ${HALVANE_ROOT}/shared/util/AtomicFile.cpp
  LIBS PkgConfig::FUZZ_MINIZIP ZLIB::ZLIB)
