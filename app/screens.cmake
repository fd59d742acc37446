# The entry screens' widget tests (unlock, onboarding, recovery): real windows
# under Xvfb, each process on its own display.
if(COMMAND qv_add_gui_tests)
  set(_screens_dir ${CMAKE_CURRENT_LIST_DIR}/tests/screens)
  qv_add_gui_tests(${_screens_dir} LIBS zenquil_app_core engine_runtime ui_kit)
  file(GLOB _screens_tests CONFIGURE_DEPENDS ${_screens_dir}/*_test.cpp)
  foreach(src ${_screens_tests})
    get_filename_component(name ${src} NAME_WE)
    target_include_directories(${name} PRIVATE ${_screens_dir})
    target_compile_definitions(${name} PRIVATE COBALT_BRIDGE_DIR_REAL="$<TARGET_FILE_DIR:cobalt_bridge>")
    add_dependencies(${name} cobalt_bridge)
  endforeach()
endif()
