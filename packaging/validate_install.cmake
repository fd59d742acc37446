# Installs the build into PREFIX and runs the desktop's validators on the
# launcher entry and the metainfo.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install into '${PREFIX}' failed (${rc})")
endif()
set(failed FALSE)
foreach(check
    "desktop-file-validate;${PREFIX}/share/applications/${APP_ID}.desktop"
    "appstreamcli;validate;--no-net;${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml")
  execute_process(COMMAND ${check} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  list(GET check 0 tool)
  message(STATUS "${tool}: exit ${rc}\n${out}${err}")
  # desktop-file-validate exits 0 after warnings; its hints are suggestions only
  # (Categories=Utility;Security; draws one).
  if(NOT rc EQUAL 0 OR "${out}${err}" MATCHES ": (error|warning): ")
    set(failed TRUE)
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
if(failed)
  message(FATAL_ERROR "the installed launcher entry or metainfo does not validate")
endif()
