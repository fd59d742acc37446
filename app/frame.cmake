# The app's frame: bridge client, session, routes, providers, page base and
# dialog layer, shell and router (static library zenquil_frame), and its tests
# in app/tests. Linked into zenquil_app_core when that target exists.

if(NOT TARGET PkgConfig::GTKMM)
  pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET gtkmm-3.0)
endif()

set(zq_frame_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE zq_frame_sources CONFIGURE_DEPENDS ${zq_frame_dir}/src/*.cpp)
# The host lane's files (the core library binding and the entry point) build
# in zenquil_app_core.
list(FILTER zq_frame_sources EXCLUDE REGEX "/src/bridge/core_lib\\.cpp$|/src/main[^/]*\\.cpp$|/src/app/")

add_library(zenquil_frame STATIC ${zq_frame_sources})
target_include_directories(zenquil_frame PUBLIC ${zq_frame_dir}/src)
target_link_libraries(zenquil_frame PUBLIC cobalt_wire engine_runtime PkgConfig::GTKMM)

# Tests that need no display: one program per *_test.cpp, on the UI-loop main.
file(GLOB zq_frame_tests CONFIGURE_DEPENDS ${zq_frame_dir}/tests/*_test.cpp)
file(GLOB zq_frame_test_support CONFIGURE_DEPENDS ${zq_frame_dir}/tests/support/*.cpp)
foreach(src ${zq_frame_tests})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${zq_frame_test_support})
  target_include_directories(${name} PRIVATE ${zq_frame_dir}/tests)
  target_link_libraries(${name} PRIVATE zenquil_frame engine_test_main ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE COBALT_BRIDGE_SO="$<TARGET_FILE:cobalt_bridge>")
  add_dependencies(${name} cobalt_bridge)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()
