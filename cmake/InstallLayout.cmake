# Where an install puts each file, relative to the prefix. The libraries take the multiarch folder whatever the
# prefix (GNUInstallDirs gives it only under /usr), so the programs find them from their own place anywhere.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(HALVANE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(HALVANE_INSTALL_LIBDIR lib)
endif()
set(HALVANE_INSTALL_PRIVATE_LIBDIR ${HALVANE_INSTALL_LIBDIR}/halvane)
set(HALVANE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/halvane)
# A program in bin finds the shared library of the suite here.
set(HALVANE_PROGRAM_INSTALL_RPATH "\$ORIGIN/../${HALVANE_INSTALL_PRIVATE_LIBDIR}")
