# cmake --install: the programs, the shared library and the plug-ins in the multiarch folder, the shipped data under
# share/halvane, the udev rule, and what the desktop needs (entries, icons, metainfo, the .brellin MIME type).
set(_programs)
foreach(_t Halvane Brellin halvane-sim)
  if(TARGET ${_t})
    list(APPEND _programs ${_t})
  endif()
endforeach()
install(TARGETS ${_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS halvane_shared LIBRARY DESTINATION ${HALVANE_INSTALL_PRIVATE_LIBDIR})
get_property(_installed_plugins GLOBAL PROPERTY HALVANE_PLUGINS)
install(TARGETS ${_installed_plugins} LIBRARY DESTINATION ${HALVANE_INSTALL_PRIVATE_LIBDIR}/plugins)

# What the plug-ins and the program read at run time keeps its place relative to the data folder.
install(DIRECTORY ${HALVANE_OUT}/plugins/ DESTINATION ${HALVANE_INSTALL_DATADIR}/plugins
  FILES_MATCHING PATTERN "*.png" PATTERN "*.bmp")
install(FILES ${HALVANE_OUT}/datalogging.db ${HALVANE_OUT}/NodeConfigBackup.db
  DESTINATION ${HALVANE_INSTALL_DATADIR})
if(TARGET manual)
  install(FILES ${HALVANE_MANUAL_PDF} DESTINATION ${HALVANE_INSTALL_DATADIR})
endif()
if(TARGET demo-firmware)
  install(DIRECTORY ${HALVANE_OUT}/demo-firmware DESTINATION ${HALVANE_INSTALL_DATADIR})
endif()
file(GLOB _networks ${CMAKE_SOURCE_DIR}/tools/simulator/*.xml)
install(FILES ${_networks} DESTINATION ${HALVANE_INSTALL_DATADIR}/networks)

install(FILES ${CMAKE_SOURCE_DIR}/host/udev/60-halvane-basestation.rules DESTINATION lib/udev/rules.d)

set(_desk ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${_desk}/Halvane.desktop ${_desk}/Brellin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_icon halvane brellin)
  install(FILES ${_desk}/icons/${_icon}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(_size 48 256)
    install(FILES ${_desk}/icons/${_icon}-${_size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
      RENAME ${_icon}.png)
  endforeach()
endforeach()
foreach(_app Halvane Brellin)
  configure_file(${_desk}/com.tessivo.${_app}.metainfo.xml ${CMAKE_BINARY_DIR}/packaging/com.tessivo.${_app}.metainfo.xml
    @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/com.tessivo.${_app}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endforeach()
install(FILES ${_desk}/halvane-brellin.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# The manual pages, compressed as the system keeps them.
foreach(_page Halvane Brellin halvane-sim)
  configure_file(${_desk}/man/${_page}.1 ${CMAKE_BINARY_DIR}/packaging/man/${_page}.1 @ONLY)
  install(CODE "execute_process(COMMAND gzip -9n -c \"${CMAKE_BINARY_DIR}/packaging/man/${_page}.1\"
                OUTPUT_FILE \"${CMAKE_BINARY_DIR}/packaging/man/${_page}.1.gz\")")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${_page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

include(cmake/Package.cmake)
