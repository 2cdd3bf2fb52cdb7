# The user manual: docs/manual's HTML, turned into HalvaneUserManual.pdf beside
# the program by LibreOffice's writer, headless. Without a writer the manual is
# left out with a message; it never fails the build.
set(HALVANE_MANUAL_PDF ${HALVANE_OUT}/HalvaneUserManual.pdf)
set(HALVANE_MANUAL_BUILT OFF)
find_program(HALVANE_SOFFICE soffice)
if(HALVANE_SOFFICE)
  # The calc-only package has a soffice that cannot read HTML.
  file(REAL_PATH ${HALVANE_SOFFICE} _soffice_real)
  get_filename_component(_soffice_dir ${_soffice_real} DIRECTORY)
  if(EXISTS ${_soffice_dir}/libswlo.so)
    set(HALVANE_MANUAL_BUILT ON)
  endif()
endif()

if(HALVANE_MANUAL_BUILT)
  set(_manual_html ${CMAKE_SOURCE_DIR}/docs/manual/HalvaneUserManual.html)
  file(GLOB _manual_images CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/images/*.png)
  set(_manual_work ${CMAKE_BINARY_DIR}/manual)
  add_custom_command(
    OUTPUT ${HALVANE_MANUAL_PDF}
    # A profile of its own, so a LibreOffice the user or a test runs is not disturbed.
    # Read as a Writer document: the Writer/Web import drops the first paragraph (the title) and leaves page 1 blank.
    COMMAND ${HALVANE_SOFFICE} -env:UserInstallation=file://${_manual_work}/profile --headless
            "--infilter=HTML (StarWriter)" --convert-to pdf:writer_pdf_Export --outdir ${_manual_work} ${_manual_html}
    COMMAND ${CMAKE_COMMAND} -E copy ${_manual_work}/HalvaneUserManual.pdf ${HALVANE_MANUAL_PDF}
    DEPENDS ${_manual_html} ${_manual_images}
    COMMENT "Building the user manual"
    VERBATIM)
  add_custom_target(manual ALL DEPENDS ${HALVANE_MANUAL_PDF})
else()
  message(STATUS "No LibreOffice writer (soffice): the user manual is not built")
endif()
