# qv_add_test_folder: the one way a test program is registered.
#
# qv_add_test_folder(<dir>
#   [GUI] [DBUS|A11Y]   each test in its own process on its own Xvfb (run-gui-test), label gui;
#                       DBUS adds a session bus, A11Y the accessibility bridge
#   [E2E]               the real bundle driven from outside (run-e2e), label e2e
#   [LABEL <label>]     in place of the label above
#   [UI_LOOP]           the engine's UI-loop main instead of gtest_main (no display)
#   [REAL_CORE]         the built core library at hand (COBALT_BRIDGE_DIR_REAL)
#   [FAKE_CORES]        the deliberately broken cores at hand (FAKE_CORES_DIR)
#   [NO_LEAK_CHECK]     see below
#   [FILES <file>...]   the sources, relative to dir (default: every *_test.cpp)
#   [EXCLUDE <program>...]
#   [LIBS ...] [INCLUDES ...] [DEFINES ...] [DEPENDS ...]
#   [SUPPORT <file>...] sources built into every program (default: dir/support/*.cpp)
#   [WRAPPER_ARGS ...]  put between the wrapper and the program
#   [TEST_FILTER <f>] [WORKING_DIRECTORY <d>] [ENVIRONMENT <one variable>] [TIMEOUT <s>] [PROPERTIES ...]
#   [RUN <name> <gtest filter>...]
#   [KEYRING <name> <fixture> <gtest filter>...])
#
# Each source becomes its own program, and each of its tests its own ctest entry (found by
# discovery), so ctest runs them in parallel. RUN and KEYRING replace discovery by named runs
# of the call's one program: RUN through the folder's wrapper, KEYRING inside
# tests/support/run-with-keyring.sh with the given keyring fixture (a skip there exits 77).
# TIMEOUT defaults to 300 s for GUI, E2E and UI_LOOP programs and to 600 s for the others.
# A program that already exists is only registered again, so one program may be split
# between calls (some cases discovered, others run on their own).
#
# NO_LEAK_CHECK: under the sanitizers LeakSanitizer's tracer crashes (signal 11) reading the
# dynamic TLS that the dlopened core's worker threads hold once a vault is open. ASan and
# UBSan still check these processes; their leak check is left to the other tests.
set(QV_TESTS_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/tests/support)
set(QV_GUI_TEST_WRAPPER ${PROJECT_SOURCE_DIR}/tests/gui-harness/run-gui-test)
set(QV_E2E_WRAPPER ${PROJECT_SOURCE_DIR}/tests/e2e/run-e2e)

function(qv_add_test_folder dir)
  cmake_parse_arguments(ARG "GUI;DBUS;A11Y;E2E;UI_LOOP;REAL_CORE;FAKE_CORES;NO_LEAK_CHECK"
    "LABEL;TEST_FILTER;WORKING_DIRECTORY;ENVIRONMENT;TIMEOUT"
    "FILES;EXCLUDE;LIBS;INCLUDES;DEFINES;DEPENDS;SUPPORT;WRAPPER_ARGS;PROPERTIES;RUN;KEYRING" ${ARGN})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND ${dir}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  endif()
  if(ARG_SUPPORT)
    list(TRANSFORM ARG_SUPPORT PREPEND ${dir}/ OUTPUT_VARIABLE support)
  else()
    file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  endif()

  set(wrapper "")
  set(labels "")
  if(ARG_E2E)
    set(wrapper ${QV_E2E_WRAPPER})
    set(labels e2e)
  elseif(ARG_GUI)
    set(wrapper ${QV_GUI_TEST_WRAPPER})
    if(ARG_A11Y)
      list(APPEND wrapper --a11y)
    elseif(ARG_DBUS)
      list(APPEND wrapper --dbus)
    endif()
    set(labels gui)
  endif()
  list(APPEND wrapper ${ARG_WRAPPER_ARGS})
  if(ARG_LABEL)
    set(labels ${ARG_LABEL})
  endif()

  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  elseif(ARG_GUI OR ARG_E2E OR ARG_UI_LOOP)
    set(timeout 300)
  else()
    set(timeout 600)
  endif()
  set(properties TIMEOUT ${timeout})
  if(labels)
    list(PREPEND properties LABELS ${labels})
  endif()
  if(ARG_NO_LEAK_CHECK AND ARG_ENVIRONMENT)
    message(FATAL_ERROR "qv_add_test_folder(${dir}): NO_LEAK_CHECK sets the environment; ENVIRONMENT cannot join it")
  endif()
  if(ARG_NO_LEAK_CHECK AND QV_SANITIZE)
    list(APPEND properties ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
  elseif(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  list(APPEND properties ${ARG_PROPERTIES})

  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    if(name IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(NOT TARGET ${name})
      add_executable(${name} ${src} ${support})
      if(ARG_E2E)
        # gui_harness carries main().
        target_link_libraries(${name} PRIVATE qv_e2e_driver gui_harness)
        add_dependencies(${name} bundle ui_kit_fonts fake_cores qv_bare_window)
      elseif(ARG_GUI)
        target_link_libraries(${name} PRIVATE gui_harness)
      elseif(ARG_UI_LOOP)
        target_link_libraries(${name} PRIVATE engine_test_main)
      else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
      endif()
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
      target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${ARG_INCLUDES})
      target_compile_definitions(${name} PRIVATE QV_TEST_DATA="${dir}/data" ${ARG_DEFINES})
      if(ARG_REAL_CORE)
        target_compile_definitions(${name} PRIVATE COBALT_BRIDGE_DIR_REAL="$<TARGET_FILE_DIR:cobalt_bridge>")
        add_dependencies(${name} cobalt_bridge)
      endif()
      if(ARG_FAKE_CORES)
        target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fake-cores)
        target_compile_definitions(${name} PRIVATE FAKE_CORES_DIR="${FAKE_CORES_DIR}")
        add_dependencies(${name} fake_cores)
      endif()
      if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
      endif()
      if(wrapper)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${wrapper}")
      endif()
    endif()

    if(ARG_RUN OR ARG_KEYRING)
      set(runs ${ARG_RUN})
      while(runs)
        list(POP_FRONT runs test filter)
        add_test(NAME ${test} COMMAND ${wrapper} $<TARGET_FILE:${name}> --gtest_filter=${filter})
        set_tests_properties(${test} PROPERTIES ${properties})
      endwhile()
      set(runs ${ARG_KEYRING})
      while(runs)
        list(POP_FRONT runs test fixture filter)
        add_test(NAME ${test} COMMAND ${QV_TESTS_SUPPORT_DIR}/run-with-keyring.sh ${fixture} ${wrapper}
                                      $<TARGET_FILE:${name}> --gtest_filter=${filter})
        set_tests_properties(${test} PROPERTIES ${properties} SKIP_RETURN_CODE 77)
      endwhile()
    else()
      set(discover "")
      if(ARG_TEST_FILTER)
        list(APPEND discover TEST_FILTER "${ARG_TEST_FILTER}")
      endif()
      if(ARG_WORKING_DIRECTORY)
        list(APPEND discover WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
      endif()
      gtest_discover_tests(${name} ${discover} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    endif()
  endforeach()
endfunction()
