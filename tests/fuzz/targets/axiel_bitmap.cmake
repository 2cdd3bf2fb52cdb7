halvane_fuzz_target(axiel_bitmap
  SOURCES ${HALVANE_ROOT}/tests/fuzz/axiel_bitmap_fuzz.cpp
          ${HALVANE_ROOT}/plugins/axiel_cal_wizard/BitmapFile.cpp
  INCLUDES ${HALVANE_ROOT}/plugins/axiel_cal_wizard)
