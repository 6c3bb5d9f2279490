# Run by cpack (CMake 3.19 and newer) once it has staged a package's files.
# With SOURCE_DATE_EPOCH set, gives every staged file and folder that time,
# instead of the times they were built or checked out at. The archive and
# Debian generators give it to the entries themselves; rpm keeps the files'.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
find_program(LIIKUJA_TOUCH touch)
if(NOT LIIKUJA_TOUCH)
  message(WARNING "touch is not installed: the package records when its files were made")
  return()
endif()
# string(TIMESTAMP) gives SOURCE_DATE_EPOCH's time where it is set.
string(TIMESTAMP stamp "%Y%m%d%H%M.%S" UTC)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${LIIKUJA_TOUCH} -t ${stamp} ${staged}
                RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "touch could not set the times of the staged files")
endif()
