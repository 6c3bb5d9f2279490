# Reads release/targets, the table of what a release is made for, for the
# toolchain file and the packaging alike.

# Leaves the columns of the row for `target` (linux-armv7, say) in
# <prefix>_debian, <prefix>_rpm, <prefix>_triplet, <prefix>_packages and
# <prefix>_runs; each is "-" where the table has no such target.
function(liikuja_release_target target prefix)
  set(columns debian rpm triplet packages runs)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../release/targets row REGEX "^${target}[ \t]")
  string(REGEX REPLACE "[ \t]+" ";" row "${row}")
  foreach(column IN LISTS columns)
    list(FIND columns ${column} index)
    math(EXPR index "${index} + 1")
    set(value -)
    if(row)
      list(GET row ${index} value)
    endif()
    set(${prefix}_${column} ${value} PARENT_SCOPE)
  endforeach()
endfunction()
