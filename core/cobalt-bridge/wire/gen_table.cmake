# Writes the generated C header of the bridge table: the operation ids and the
# content hash. Run at build time: cmake -DTABLE=<def> -DOUT=<header> -P gen_table.cmake
#
# The canonical text is the table with its comments and all white space removed;
# the hash is its SHA-256 cut to the first 32 bits (big-endian), as a signed value.
# The build fails when the ids are not 1..27 in the alphabetical order of the names.

file(READ "${TABLE}" table)
string(REGEX REPLACE "//[^\n]*" "" canonical "${table}")
string(REGEX REPLACE "[ \t\r\n]+" "" canonical "${canonical}")
if(canonical MATCHES "[;#\\\\\"]")
  message(FATAL_ERROR "${TABLE}: the table may not contain ; # \\ or \"")
endif()

string(SHA256 digest "${canonical}")
string(SUBSTRING "${digest}" 0 8 hash_hex)
math(EXPR hash "0x${hash_hex}")
if(hash GREATER_EQUAL 2147483648)
  math(EXPR hash "${hash} - 4294967296")
endif()
if(hash EQUAL -2147483648)
  set(hash_literal "(-2147483647 - 1)")
else()
  set(hash_literal "(${hash})")
endif()

string(REGEX MATCHALL "COBALT_OP\\([0-9]+,[a-z_0-9]+,[A-Za-z0-9]+," ops "${canonical}")
set(expected 1)
set(previous "")
set(defines "")
set(lower_names "")
foreach(op IN LISTS ops)
  string(REGEX REPLACE "COBALT_OP\\(([0-9]+),([a-z_0-9]+),([A-Za-z0-9]+)," "\\1" id "${op}")
  string(REGEX REPLACE "COBALT_OP\\(([0-9]+),([a-z_0-9]+),([A-Za-z0-9]+)," "\\2" name "${op}")
  string(REGEX REPLACE "COBALT_OP\\(([0-9]+),([a-z_0-9]+),([A-Za-z0-9]+)," "\\3" camel "${op}")
  if(NOT id EQUAL expected)
    message(FATAL_ERROR "${TABLE}: ${name} has id ${id}, expected ${expected}")
  endif()
  if(NOT previous STREQUAL "" AND NOT previous STRLESS name)
    message(FATAL_ERROR "${TABLE}: ${name} is not in alphabetical order after ${previous}")
  endif()
  string(TOUPPER "${name}" upper)
  string(APPEND defines "#define COBALT_OP_${upper} ${id}\n")
  # The lower-camel name, for the UI's one function per operation.
  string(SUBSTRING "${camel}" 0 1 first)
  string(SUBSTRING "${camel}" 1 -1 rest)
  string(TOLOWER "${first}" first)
  string(APPEND lower_names "#define COBALT_LOWER_NAME_${camel} ${first}${rest}\n")
  set(previous "${name}")
  math(EXPR expected "${expected} + 1")
endforeach()
math(EXPR count "${expected} - 1")
if(NOT count EQUAL 27)
  message(FATAL_ERROR "${TABLE}: ${count} operations, expected 27")
endif()

set(text "/* Generated from cobalt_ops.def; do not edit. */
#ifndef COBALT_BRIDGE_TABLE_H
#define COBALT_BRIDGE_TABLE_H

/* SHA-256 of the table's canonical text, first 32 bits: 0x${hash_hex}. */
#define COBALT_CONTENT_HASH ((int32_t)${hash_literal})

#define COBALT_OP_COUNT ${count}
${defines}
${lower_names}
#endif
")

# Rewrite only on change, so an edited comment does not rebuild everything.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
