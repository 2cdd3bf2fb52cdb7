# Demo firmware for the simulated base stations and nodes, made from the tree:
# build/bin/demo-firmware/ holds a node firmware package and a base-station HEX.
find_program(HALVANE_ZIP zip)
if(HALVANE_ZIP AND CMAKE_OBJCOPY)
  set(_demo_dir ${HALVANE_OUT}/demo-firmware)
  set(_demo_script ${CMAKE_SOURCE_DIR}/tools/demo-firmware/make-demo-firmware.sh)
  add_custom_command(
    OUTPUT ${_demo_dir}/demo-node-8.30.zhex ${_demo_dir}/demo-basestation-3.10.hex
    COMMAND ${CMAKE_COMMAND} -E env OBJCOPY=${CMAKE_OBJCOPY} bash ${_demo_script} ${_demo_dir}
    DEPENDS ${_demo_script}
    COMMENT "Making the demo firmware"
    VERBATIM)
  add_custom_target(demo-firmware ALL DEPENDS ${_demo_dir}/demo-node-8.30.zhex ${_demo_dir}/demo-basestation-3.10.hex)
else()
  message(STATUS "No zip or objcopy: the demo firmware is not made")
endif()
