halvane_fuzz_target(node_announcements
  SOURCES ${HALVANE_ROOT}/tests/fuzz/node_announcements_fuzz.cpp
          ${HALVANE_ROOT}/plugins/stationusb24/NodeAnnouncement.cpp)
