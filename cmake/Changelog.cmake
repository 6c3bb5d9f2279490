# Reads CHANGELOG.md's newest version's entry, whose heading is
# "## <version> - <YYYY-MM-DD>", for the build and its checks alike. Above it
# may come what the next version brings, under "## [Unreleased]" as Keep a
# Changelog writes it, or "## Unreleased".

# Leaves in `<prefix>_heading` the newest version's heading, in
# `<prefix>_version` its version, and in `<prefix>_date` its date, or nothing
# where it has none; and in `<prefix>_unreleased` the heading of the section
# of what is not released yet, or nothing where there is none.
function(liikuja_newest_entry changelog prefix)
  file(STRINGS ${changelog} headings REGEX "^## " LIMIT_COUNT 2)
  set(heading "")
  set(unreleased "")
  if(headings)
    list(GET headings 0 heading)
  endif()
  if(heading MATCHES "^## (Unreleased|\\[Unreleased\\])$")
    set(unreleased "${heading}")
    set(heading "")
    list(LENGTH headings count)
    if(count GREATER 1)
      list(GET headings 1 heading)
    endif()
  endif()
  string(REGEX REPLACE "^## ([^ ]*).*" "\\1" version "${heading}")
  set(date "")
  if(heading MATCHES "^## [^ ]+ - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    set(date ${CMAKE_MATCH_1})
  endif()
  set(${prefix}_heading "${heading}" PARENT_SCOPE)
  set(${prefix}_version "${version}" PARENT_SCOPE)
  set(${prefix}_date "${date}" PARENT_SCOPE)
  set(${prefix}_unreleased "${unreleased}" PARENT_SCOPE)
endfunction()

# Run as a script, `cmake -Dliikuja_unreleased_of=CHANGELOG.md -P
# cmake/Changelog.cmake`, it prints the heading of the section of what is
# not released yet, or nothing, where there is none or no changelog: the
# rule by which release/make-release refuses to release.
if(DEFINED liikuja_unreleased_of)
  if(EXISTS "${liikuja_unreleased_of}")
    liikuja_newest_entry("${liikuja_unreleased_of}" changelog)
    if(changelog_unreleased)
      execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${changelog_unreleased}")
    endif()
  endif()
endif()
