# cmake -P this file with -DSOURCE= -DBINARY= -DCC= -DCXX= -DDLL_DIR=: configures
# the host build told of DLL_DIR and passes only when that configure fails
# because the DLL is missing there.
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DCMAKE_C_COMPILER=${CC}
          -DCMAKE_CXX_COMPILER=${CXX} -DTARVIK_SANITIZE=OFF -DTARVIK_DLL_DIR=${DLL_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the host build configured without tarvik.dll in ${DLL_DIR}:\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "no tarvik.dll and tarvikctl.exe in")
  message(FATAL_ERROR "the configure failed for another reason:\n${out}${err}")
endif()
