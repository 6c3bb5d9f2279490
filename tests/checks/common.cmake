# What the check scripts share, included with NO_POLICY_SCOPE. Each script
# runs as `cmake -D...=... -P SCRIPT`; message(FATAL_ERROR) fails it, and a
# line starting "skipped: " skips it.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ScriptPolicies.cmake)

# Where `scratch` names a folder, every command the script runs gets its
# `home` and `tmp` as HOME and TMPDIR, emptied as the script starts: rpm keeps
# its database in HOME, valgrind and dpkg-deb write in TMPDIR, and lintian
# leaves a file there at each run, none of which belongs in the user's. The
# XDG folders, unset, follow HOME.
if(scratch)
  file(REMOVE_RECURSE "${scratch}/home" "${scratch}/tmp")
  file(MAKE_DIRECTORY "${scratch}/home" "${scratch}/tmp")
  set(ENV{HOME} "${scratch}/home")
  set(ENV{TMPDIR} "${scratch}/tmp")
  foreach(folder CONFIG CACHE DATA STATE)
    unset(ENV{XDG_${folder}_HOME})
  endforeach()
endif()

# Ends the script as a skipped test, with the reason, unless `variable` is set.
macro(skip_unless variable reason)
  if(NOT ${variable})
    message("skipped: ${reason}")
    return()
  endif()
endmacro()

# Runs the command that follows, failing unless it exits with status 0; its
# standard output and error are left in `run_output` and `run_errors`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nended with ${status}:\n${output}${errors}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
  set(run_errors "${errors}" PARENT_SCOPE)
endfunction()

# Fails, saying `what` and showing `text`, unless `text` matches `pattern`;
# leaves what its first group matched in `matched`.
function(expect_match text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}:\n${text}")
  endif()
  set(matched "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(expect_no_match text pattern what)
  if(text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}:\n${text}")
  endif()
endfunction()
