# Writes share/applications/<app id>.desktop for the prefix being installed
# into. Runs inside the install script, where CMAKE_INSTALL_PREFIX is the prefix
# given to cmake --install; DESTDIR is added by file(INSTALL), not written.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
set(exe "${prefix}/bin/zenquil")

# A key's value is one line: a control character cannot be written into it.
foreach(code RANGE 1 31)
  string(ASCII ${code} c)
  string(FIND "${exe}" "${c}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "The install prefix holds a control character; the launcher entry cannot name it: ${prefix}")
  endif()
endforeach()

# Exec is a quoted argument (\ " ` $ escaped inside the quotes, % doubled),
# and the value as a whole is a desktop-entry string (\ escaped once more).
set(quoted "${exe}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(ZENQUIL_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" ZENQUIL_EXEC "${ZENQUIL_EXEC}")

# One scratch folder per prefix: installs into two prefixes may run at once.
string(MD5 key "${prefix}")
configure_file("${entry_template}" "${entry_scratch}/${key}/${ZENQUIL_APP_ID}.desktop" @ONLY)
file(INSTALL "${entry_scratch}/${key}/${ZENQUIL_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
