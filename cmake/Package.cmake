# The Debian package (scripts/package): cpack -G DEB from a build configured for /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvane)
set(CPACK_PACKAGE_VENDOR Tessivo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessivo Support <support@tessivo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wireless sensor network suite with its aggregator bridge")
set(CPACK_PACKAGE_DESCRIPTION
  "Halvane talks to a wireless sensor network through a base station on a\n\
serial port: it discovers nodes, reads and writes their configuration,\n\
streams live graphs, runs sampling networks, downloads datalogs, upgrades\n\
firmware and calibrates channels. Brellin bridges networked aggregators to\n\
virtual serial ports. The simulator halvane-sim lets the suite be tried\n\
without hardware.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-ins and the suite's own library are found through the programs' run paths.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Qt's window-system plug-ins are a package of their own, which the libraries do not pull in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What Debian asks of every package: its copyright and a change log, compressed.
set(_doc ${CMAKE_BINARY_DIR}/packaging/doc)
file(MAKE_DIRECTORY ${_doc})
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${_doc}/changelog @ONLY)
install(CODE "
  execute_process(COMMAND gzip -9n -c \"${_doc}/changelog\" OUTPUT_FILE \"${_doc}/changelog.gz\")
")
install(FILES ${_doc}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/halvane)
include(CPack)
