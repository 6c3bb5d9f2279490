# Reads CHANGELOG.md's newest entry, whose heading is
# "## <version> - <YYYY-MM-DD>", for the build and its checks alike.

# Leaves in `<prefix>_heading` the newest entry's heading, in `<prefix>_version`
# its version, and in `<prefix>_date` its date, or nothing where it has none.
function(liikuja_newest_entry changelog prefix)
  file(STRINGS ${changelog} heading REGEX "^## " LIMIT_COUNT 1)
  string(REGEX REPLACE "^## ([^ ]*).*" "\\1" version "${heading}")
  set(date "")
  if(heading MATCHES "^## [^ ]+ - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    set(date ${CMAKE_MATCH_1})
  endif()
  set(${prefix}_heading "${heading}" PARENT_SCOPE)
  set(${prefix}_version "${version}" PARENT_SCOPE)
  set(${prefix}_date "${date}" PARENT_SCOPE)
endfunction()
