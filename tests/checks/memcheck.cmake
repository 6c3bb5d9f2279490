# A run of the program under valgrind's memcheck: no memory error, every heap
# block freed, and the status that the run must end with.
#   check      a-normal-run, or failed-output: a run whose every write fails
#   program    the program
#   valgrind   valgrind, if installed
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)
skip_unless(valgrind "valgrind is not installed")

set(output /dev/null)
set(expected 0)
if(check STREQUAL "failed-output")
  if(NOT EXISTS /dev/full)
    message("skipped: this system has no /dev/full to write to")
    return()
  endif()
  set(output /dev/full)
  set(expected 1)
endif()
# Any error, a leak among them, ends valgrind with 99, which no run of the
# program ends with.
execute_process(
  COMMAND ${valgrind} --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all
          --errors-for-leak-kinds=all ${program}
  OUTPUT_FILE ${output}
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status STREQUAL expected)
  message(FATAL_ERROR "the run ended with ${status}, not ${expected}:\n${errors}")
endif()
message("valgrind found nothing; the run ended with ${status}")
