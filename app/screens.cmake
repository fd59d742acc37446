# The entry screens' widget tests (unlock, onboarding, recovery): real windows
# under Xvfb, each process on its own display.
if(COMMAND qv_add_gui_tests)
  set(_screens_dir ${CMAKE_CURRENT_LIST_DIR}/tests/screens)
  qv_add_gui_tests(${_screens_dir} LIBS zenquil_app_core engine_runtime ui_kit file_chooser_plugin)
  file(GLOB _screens_tests CONFIGURE_DEPENDS ${_screens_dir}/*_test.cpp)
  foreach(src ${_screens_tests})
    get_filename_component(name ${src} NAME_WE)
    target_include_directories(${name} PRIVATE ${_screens_dir} ${CMAKE_CURRENT_LIST_DIR}/tests)
  endforeach()

  # Over the real core: as qv_add_gui_tests, plus the core library. Under the
  # sanitizers LeakSanitizer's tracer crashes on the dynamic TLS of the
  # dlopened core's workers once a vault is open, so only its leak check is off.
  set(_real_env "")
  if(QV_SANITIZE)
    set(_real_env ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
  endif()
  file(GLOB _screens_real CONFIGURE_DEPENDS ${_screens_dir}/real/*_test.cpp)
  foreach(src ${_screens_real})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE zenquil_app_core engine_runtime ui_kit gui_harness GTest::gtest)
    target_include_directories(${name} PRIVATE ${_screens_dir} ${CMAKE_CURRENT_LIST_DIR}/tests)
    target_compile_definitions(${name} PRIVATE COBALT_BRIDGE_DIR_REAL="$<TARGET_FILE_DIR:cobalt_bridge>")
    add_dependencies(${name} cobalt_bridge)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${QV_GUI_TEST_WRAPPER}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 300 ${_real_env})
  endforeach()
endif()
