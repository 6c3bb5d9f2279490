# The release tools' own suites, release/tests, run by pytest from the source
# tree, with the build's folder `scratch` as their working folder and their
# HOME and TMPDIR, each test's folder in a short one of its own in /tmp,
# removed at the end (release/tests/conftest.py), and no byte code or cache
# written.
#   check      suites: `python`, the first python3 of 3.11 or newer with
#              pytest that configuring found, runs `suites`; where it found
#              none, the test is skipped, saying so, as `reason`
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)

if(check STREQUAL "suites")
  skip_unless(python "${reason}")
  # Only pytest's own plugins: one installed beside it, which would reorder
  # or reseed the tests, does not run with them.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1 PYTEST_DISABLE_PLUGIN_AUTOLOAD=1
                          ${python} -m pytest -q -p no:cacheprovider ${suites}
                  WORKING_DIRECTORY ${scratch} RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "the release tools' suites fail: pytest ends with ${status}")
  endif()
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
