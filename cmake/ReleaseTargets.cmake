# Reads release/targets, the table of what a release is made for, for the
# toolchain file, the packaging and the checks alike.

# Leaves the names of the table's columns, from its header, in `columns`, and
# its rows, one target a row, in `rows`.
function(liikuja_release_table columns rows)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../release/targets lines REGEX "^[^#]")
  list(FILTER lines EXCLUDE REGEX "^[ \t]*$")
  list(GET lines 0 header)
  list(REMOVE_AT lines 0)
  string(REGEX REPLACE "[ \t]+" ";" header "${header}")
  set(${columns} ${header} PARENT_SCOPE)
  set(${rows} ${lines} PARENT_SCOPE)
endfunction()

# Leaves each column of the row for `target` (linux-armv7, say) in
# <prefix>_<column>, by the names in the table's header: <prefix>_debian,
# <prefix>_machine and so on; each is "-" where the table has no such target.
function(liikuja_release_target target prefix)
  liikuja_release_table(columns rows)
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
  liikuja_release_table(columns rows)
  list(TRANSFORM rows REPLACE "[ \t].*" "")
  set(${result} ${rows} PARENT_SCOPE)
endfunction()
