# What a run of the program costs, in instructions counted by callgrind,
# against a yardstick that writes the same lines, measured in the same run.
#   program    the program, and `yardstick` the yardstick, built from the file
#              `yardstick_source`
#   valgrind   valgrind, if installed
#   optimised  whether the configuration tested is an optimised one
#   locale     the locale to run both in, if any, and `locales` the program
#              that lists those installed
#   limit      how many times the yardstick's instructions a run may take, in percent
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)
skip_unless(optimised "not an optimised configuration, whose cost alone is measured")
skip_unless(valgrind "valgrind is not installed")
set(environment "")
if(locale)
  skip_unless(locales "locale is not installed")
  run(${locales} -a)
  string(REGEX REPLACE "[.]UTF-8$" ".utf8" installed "${locale}")
  if(NOT run_output MATCHES "(^|\n)(${locale}|${installed})\n")
    message("skipped: the locale ${locale} is not installed")
    return()
  endif()
  set(environment ${CMAKE_COMMAND} -E env LC_ALL=${locale})
endif()

foreach(which IN ITEMS program yardstick)
  run(${environment} ${valgrind} --tool=callgrind --callgrind-out-file=/dev/null ${${which}})
  set(output_${which} "${run_output}")
  expect_match("${run_errors}" "Collected : ([0-9]+)" "callgrind counted nothing")
  set(cost_${which} ${matched})
endforeach()
if(NOT output_yardstick STREQUAL output_program)
  message(FATAL_ERROR "the yardstick writes other lines:\n${output_yardstick}")
endif()
math(EXPR percent "${cost_program} * 100 / ${cost_yardstick}")
if(locale)
  set(yardstick "${yardstick} in ${locale}")
endif()
message("liikuja: ${cost_program} instructions; ${yardstick}: ${cost_yardstick} (${percent}%)")
math(EXPR allowed "${cost_yardstick} * ${limit} / 100")
if(cost_program GREATER allowed)
  message(FATAL_ERROR "a run costs more than ${limit}% of the instructions of the yardstick, "
                      "built from ${yardstick_source}")
endif()
