# The app's frame (bridge client, session, routes, providers, page base and
# dialog layer, shell and router) builds inside zenquil_app_core from app/src;
# this file adds the generated names of the bridge's top-level functions and
# the frame's tests in app/tests/frame.

set(zq_frame_dir ${CMAKE_CURRENT_LIST_DIR})
set(zq_generated ${CMAKE_CURRENT_BINARY_DIR}/app/generated)
set(zq_api_names ${zq_generated}/bridge/api_names.h)
add_custom_command(
  OUTPUT ${zq_api_names}
  COMMAND ${CMAKE_COMMAND} -DTABLE=${CMAKE_SOURCE_DIR}/core/cobalt-bridge/wire/cobalt_ops.def -DOUT=${zq_api_names}
          -P ${zq_frame_dir}/gen_api_names.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/core/cobalt-bridge/wire/cobalt_ops.def ${zq_frame_dir}/gen_api_names.cmake
  COMMENT "Generating the bridge function names"
  VERBATIM)
add_custom_target(zq_api_names DEPENDS ${zq_api_names})
add_dependencies(zenquil_app_core zq_api_names)
target_include_directories(zenquil_app_core PUBLIC ${zq_generated})

# Tests that need no display: one program per *_test.cpp, on the UI-loop main.
file(GLOB zq_frame_tests CONFIGURE_DEPENDS ${zq_frame_dir}/tests/frame/*_test.cpp)
file(GLOB zq_frame_test_support CONFIGURE_DEPENDS ${zq_frame_dir}/tests/frame/support/*.cpp)
foreach(src ${zq_frame_tests})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${zq_frame_test_support})
  target_include_directories(${name} PRIVATE ${zq_frame_dir}/tests/frame ${CMAKE_SOURCE_DIR}/tests/fake-cores)
  target_link_libraries(${name} PRIVATE zenquil_app_core engine_test_main ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE COBALT_BRIDGE_SO="$<TARGET_FILE:cobalt_bridge>"
                                             FAKE_CORES_DIR="${FAKE_CORES_DIR}"
                                             COBALT_BRIDGE_DIR_REAL="$<TARGET_FILE_DIR:cobalt_bridge>")
  add_dependencies(${name} cobalt_bridge fake_cores)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()
