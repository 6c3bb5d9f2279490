# What a run of the program costs, in instructions counted by callgrind,
# against a bare program that writes the same lines with iostream alone.
#   program    the program, and `yardstick` the bare one
#   valgrind   valgrind, if installed
#   limit      how many times the yardstick's instructions a run may take, in percent
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)
skip_unless(valgrind "valgrind is not installed")

foreach(which IN ITEMS program yardstick)
  run(${valgrind} --tool=callgrind --callgrind-out-file=/dev/null ${${which}})
  set(output_${which} "${run_output}")
  expect_match("${run_errors}" "Collected : ([0-9]+)" "callgrind counted nothing")
  set(cost_${which} ${matched})
endforeach()
if(NOT output_program STREQUAL output_yardstick)
  message(FATAL_ERROR "the yardstick writes other lines:\n${output_yardstick}")
endif()
message("the program: ${cost_program} instructions; the yardstick: ${cost_yardstick}")
math(EXPR allowed "${cost_yardstick} * ${limit} / 100")
if(cost_program GREATER allowed)
  message(FATAL_ERROR "a run costs more than ${limit}% of the yardstick's instructions")
endif()
