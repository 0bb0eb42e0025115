# Compiles SOURCE with FPC into OUT without linking; fails on any error or warning.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${FPC} -Cn -Sew -FU${OUT} -FE${OUT} ${SOURCE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fpc failed (${status})")
endif()
