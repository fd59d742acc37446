# zenquil finds its libraries in lib/ beside it and nowhere else.
execute_process(COMMAND readelf -d ${EXE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${EXE}")
endif()
string(REGEX MATCH "\\(RUNPATH\\)[^\n]*\\[([^]]*)\\]" found "${dynamic}")
if(NOT CMAKE_MATCH_1 STREQUAL "$ORIGIN/lib")
  message(FATAL_ERROR "RUNPATH of ${EXE} is '${CMAKE_MATCH_1}', expected '$ORIGIN/lib'")
endif()
