# Who makes the packages and the release, for the packaging and the release
# tool alike. Included, it gives liikuja_packager(); run with -P, it prints
# the packager of the checkout `source`, or nothing.

# A function keeps the policies in force where it is defined.
if(CMAKE_SCRIPT_MODE_FILE)
  include(${CMAKE_CURRENT_LIST_DIR}/ScriptPolicies.cmake)
endif()

# Leaves in `result` who makes the packages, "Name <address>", as Debian's
# tools take it: from DEBFULLNAME and DEBEMAIL (which may hold both), else
# from the user.name and user.email of git in `source`; or nothing, where
# neither says.
function(liikuja_packager result source)
  set(name "$ENV{DEBFULLNAME}")
  set(address "$ENV{DEBEMAIL}")
  if(address MATCHES "^(.*[^ ]) *<([^>]+)>$")
    if(NOT name)
      set(name "${CMAKE_MATCH_1}")
    endif()
    set(address "${CMAKE_MATCH_2}")
  endif()
  find_program(LIIKUJA_GIT git)
  foreach(field IN ITEMS name address)
    set(key user.name)
    if(field STREQUAL "address")
      set(key user.email)
    endif()
    if(NOT ${field} AND LIIKUJA_GIT)
      execute_process(COMMAND ${LIIKUJA_GIT} -C ${source} config ${key}
                      OUTPUT_VARIABLE ${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
  if(name AND address)
    set(${result} "${name} <${address}>" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  liikuja_packager(packager ${source})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${packager}")
endif()
