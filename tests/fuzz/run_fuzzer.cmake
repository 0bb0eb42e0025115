# Runs one fuzz target for CTest (cmake -P).
#   MODE=replay  every seed and every committed regression once
#   MODE=fuzz    SECONDS of fuzzing on a fresh copy of them, with DICT
# Inputs: FUZZER (the binary), SEEDS (folder), REGRESSIONS (folder of one
# folder per target; all of them are used), WORK (this target's scratch
# folder in the build tree). A failing input is kept in WORK/artifacts-MODE
# and named in the failure message.
foreach(var FUZZER SEEDS REGRESSIONS WORK MODE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} not given")
  endif()
endforeach()

set(artifacts ${WORK}/artifacts-${MODE})
file(MAKE_DIRECTORY ${artifacts})
file(GLOB earlier ${artifacts}/*)

# Every target replays every target's regressions: each is a BMP file, and a
# file that broke the loader is a hostile input for the job too.
set(regression_dirs)
file(GLOB entries LIST_DIRECTORIES true ${REGRESSIONS}/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${entry})
    list(APPEND regression_dirs ${entry})
  endif()
endforeach()

set(limits -timeout=10 -rss_limit_mb=2048)
if(MODE STREQUAL "replay")
  set(args ${limits} -runs=0 ${SEEDS} ${regression_dirs})
elseif(MODE STREQUAL "fuzz")
  set(corpus ${WORK}/corpus)
  file(REMOVE_RECURSE ${corpus})
  file(MAKE_DIRECTORY ${corpus})
  foreach(dir ${SEEDS} ${regression_dirs})
    file(GLOB files ${dir}/*)
    if(files)
      file(COPY ${files} DESTINATION ${corpus})
    endif()
  endforeach()
  # The runs share the cores with the Wine tests, whose waits are timed: on
  # fewer than 4 cores (as this process may use them, hence nproc) each run
  # gets its share of its time, a quarter at the least.
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE nproc_rc)
  if(NOT nproc_rc EQUAL 0 OR NOT cores MATCHES "^[0-9]+$")
    set(cores 4)
  endif()
  if(cores LESS 4)
    math(EXPR seconds "${SECONDS} * ${cores} / 4")
  else()
    set(seconds ${SECONDS})
  endif()
  message(STATUS "fuzzing for ${seconds} s (${SECONDS} s on 4 cores or more; ${cores} here)")
  set(args ${limits} -max_total_time=${seconds} -print_final_stats=1 -dict=${DICT} ${corpus})
else()
  message(FATAL_ERROR "run_fuzzer.cmake: MODE is replay or fuzz, not ${MODE}")
endif()

execute_process(COMMAND ${FUZZER} -artifact_prefix=${artifacts}/ ${args} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(GLOB found ${artifacts}/*)
  if(earlier)
    list(REMOVE_ITEM found ${earlier})
  endif()
  string(REPLACE ";" "\n    " found "${found}")
  get_filename_component(name ${FUZZER} NAME)
  message(FATAL_ERROR
    "${name} (${MODE}) failed with ${rc}. The failing input is kept at:\n    ${found}\n"
    "Replay it with: ${FUZZER} <file>\n"
    "Minimise it with: ${FUZZER} -minimize_crash=1 -runs=10000 -exact_artifact_path=min.bmp <file>\n"
    "and commit the result to ${REGRESSIONS}/${name}/ under a name that says what it shows.")
endif()
