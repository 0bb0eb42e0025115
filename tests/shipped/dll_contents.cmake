# Fails when the DLL given as DLL carries anything of the tests: a symbol of
# the native stand-in or of the test hooks, a fault counter, or an import
# beyond KERNEL32 and msvcrt. OBJDUMP reads both the 32- and 64-bit images.
#   cmake -DOBJDUMP=... -DDLL=.../tarvik.dll -P dll_contents.cmake
foreach(var OBJDUMP DLL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dll_contents.cmake: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS ${DLL})
  message(FATAL_ERROR "no DLL at ${DLL}")
endif()

function(dump flag out)
  execute_process(COMMAND ${OBJDUMP} ${flag} ${DLL} OUTPUT_VARIABLE text
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${flag} ${DLL} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(problems "")

# The import table.
dump(-p headers)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  list(APPEND problems "no import table found: is ${DLL} a PE image?")
endif()
foreach(line ${imports})
  string(REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    list(APPEND problems "imports ${name}")
  endif()
endforeach()

# The symbol table. A stripped DLL would pass whatever it held, so the
# exports' own names (stdcall-decorated in the 32-bit image) must be there.
dump(-t symbols)
foreach(known OpenADCom CutPaper)
  if(NOT symbols MATCHES " _?${known}(@[0-9]+)?\n")
    list(APPEND problems "symbol table lacks ${known}: stripped? the check below would see nothing")
  endif()
endforeach()
# Test hooks (*ForTesting), the stand-in's namespace (fake::, _ZN4fake),
# scripted fault counters (g_...Failures, g_...Granted).
string(REGEX MATCHALL "[^ \n]*(ForTesting|_ZN4fake|g_[A-Za-z0-9]*(Failures|Granted))[^ \n]*"
       found "${symbols}")
list(REMOVE_DUPLICATES found)
foreach(name ${found})
  list(APPEND problems "holds ${name}")
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL} carries what it should not:\n  ${text}")
endif()
list(LENGTH imports n)
message(STATUS "${DLL}: imports ${n} DLLs (KERNEL32, msvcrt), no test symbol")
