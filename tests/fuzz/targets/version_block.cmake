halvane_fuzz_target(version_block
  SOURCES ${HALVANE_ROOT}/tests/fuzz/version_block_fuzz.cpp
          ${HALVANE_ROOT}/shared/version/VersionBlock.cpp
          ${HALVANE_ROOT}/shared/locale/NumberText.cpp)
