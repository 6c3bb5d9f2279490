# Compression as packages keep manual pages and changelogs: gzip at its
# highest level, with no name or time stored, so that the same input gives
# the same bytes. Included, it gives liikuja_gzip(); run with -P, it
# compresses `input` into `output` with `gzip`.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${gzip} -9nc ${input} OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
  return()
endif()

find_program(LIIKUJA_GZIP gzip REQUIRED)

# Has the build compress `input` into `output` whenever `input` changes; the
# target `name` stands for it.
function(liikuja_gzip name input output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -Dgzip=${LIIKUJA_GZIP} -Dinput=${input} -Doutput=${output} -P
            ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${input}
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()
