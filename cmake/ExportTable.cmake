# Reads include/tarvik_exports.h, the one table of the DLL's exports, for the
# build: the module-definition file is made from it, never written by hand.

set(TARVIK_EXPORT_TABLE ${CMAKE_SOURCE_DIR}/include/tarvik_exports.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${TARVIK_EXPORT_TABLE})

# Writes the .def for ld (--kill-at strips the decoration again) and dlltool.
# `decorated`: the stdcall names carry their @N, as 32-bit code refers to
# them; x64 has one calling convention and no decoration.
function(tarvik_write_def path decorated)
  set(entry "^TARVIK_EXPORT\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+), *([0-9]+), *(stdcall|cdecl), *([A-Za-z_][A-Za-z0-9_]*)\\)$")
  file(STRINGS ${TARVIK_EXPORT_TABLE} lines REGEX "^TARVIK_EXPORT\\(")
  set(def "; Made by the build from include/tarvik_exports.h; edit the table, not this.\n")
  string(APPEND def "LIBRARY tarvik.dll\nEXPORTS\n")
  set(count 0)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "${entry}")
      message(FATAL_ERROR "tarvik_exports.h: cannot read the entry '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    set(bytes ${CMAKE_MATCH_3})
    set(function ${CMAKE_MATCH_5})
    if(decorated AND CMAKE_MATCH_4 STREQUAL "stdcall")
      set(decoration "@${bytes}")
    else()
      set(decoration "")
    endif()
    if(name STREQUAL function)
      string(APPEND def "  ${name}${decoration} @${ordinal}\n")
    else()
      string(APPEND def "  ${name}${decoration} = ${function}${decoration} @${ordinal}\n")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "tarvik_exports.h: no TARVIK_EXPORT entries")
  endif()
  file(CONFIGURE OUTPUT ${path} CONTENT "${def}" @ONLY)
endfunction()
