# Reads release/targets, the table of what a release is made for, for the
# toolchain file, the packaging and the checks alike.

# Leaves each column of the row for `target` (linux-armv7, say) in
# <prefix>_<column>, by the names in the table's header: <prefix>_debian,
# <prefix>_machine and so on; each is "-" where the table has no such target.
function(liikuja_release_target target prefix)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../release/targets rows REGEX "^[^#]")
  list(FILTER rows EXCLUDE REGEX "^[ \t]*$")
  list(GET rows 0 columns)
  string(REGEX REPLACE "[ \t]+" ";" columns "${columns}")
  set(row "")
  foreach(line IN LISTS rows)
    if(line MATCHES "^${target}[ \t]")
      string(REGEX REPLACE "[ \t]+" ";" row "${line}")
    endif()
  endforeach()
  set(index 0)
  foreach(column IN LISTS columns)
    set(value -)
    if(row)
      list(GET row ${index} value)
    endif()
    set(${prefix}_${column} ${value} PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# Leaves the names of all the table's targets in `result`.
function(liikuja_release_targets result)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../release/targets rows REGEX "^[^# \t]")
  list(REMOVE_AT rows 0)
  list(TRANSFORM rows REPLACE "[ \t].*" "")
  set(${result} ${rows} PARENT_SCOPE)
endfunction()
