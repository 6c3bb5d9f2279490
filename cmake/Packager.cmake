# Who makes the packages and the release, for the packaging and the release
# tool alike. Included, it gives liikuja_packager(); run with -P, it prints
# the packager of the checkout `source`, or nothing; either fails where the
# name or the address cannot be carried as plain text.

# A function keeps the policies in force where it is defined.
if(CMAKE_SCRIPT_MODE_FILE)
  include("${CMAKE_CURRENT_LIST_DIR}/ScriptPolicies.cmake")
endif()

# Fails, naming where it came from (`origin`), where the text `value` holds
# what the packages' tools would read as more than text: rpm's macros (%),
# CPack's quoting (" $ \), a shell's (`), the < and > that mark the address,
# or a control character, a newline among them.
function(liikuja_plain_text origin value)
  string(ASCII 1 first)
  string(ASCII 31 last)
  string(ASCII 127 delete)
  if(value MATCHES "[%\"$`\\<>]" OR value MATCHES "[${first}-${last}${delete}]")
    message(FATAL_ERROR "${origin} holds one of % \" $ ` \\ < > or a control character such as a newline, "
                        "which the packages cannot carry as plain text: name the maintainer without it")
  endif()
endfunction()

# Leaves in `result` who makes the packages, "Name <address>", as Debian's
# tools take it: from DEBFULLNAME and DEBEMAIL (which may hold both), else
# from the user.name and user.email of git in `source`; or nothing, where
# neither says. Fails where either holds what liikuja_plain_text refuses.
function(liikuja_packager result source)
  set(name "$ENV{DEBFULLNAME}")
  set(address "$ENV{DEBEMAIL}")
  set(name_origin DEBFULLNAME)
  set(address_origin DEBEMAIL)
  if(address MATCHES "^(.*[^ ]) *<([^>]+)>$")
    if(name STREQUAL "")
      set(name "${CMAKE_MATCH_1}")
      set(name_origin DEBEMAIL)
    endif()
    set(address "${CMAKE_MATCH_2}")
  endif()
  find_program(LIIKUJA_GIT git)
  foreach(field IN ITEMS name address)
    set(key user.name)
    if(field STREQUAL "address")
      set(key user.email)
    endif()
    if("${${field}}" STREQUAL "" AND LIIKUJA_GIT)
      execute_process(COMMAND "${LIIKUJA_GIT}" -C "${source}" config ${key}
                      OUTPUT_VARIABLE ${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(${field}_origin "git's ${key}")
    endif()
    liikuja_plain_text("${${field}_origin}" "${${field}}")
  endforeach()
  set(${result} "" PARENT_SCOPE)
  # Compared, not tested as conditions, which a name such as "No" is false as.
  if(NOT name STREQUAL "" AND NOT address STREQUAL "")
    set(${result} "${name} <${address}>" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  liikuja_packager(packager "${source}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${packager}")
endif()
