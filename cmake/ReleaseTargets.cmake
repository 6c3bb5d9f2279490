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

# Leaves in `result` the name Debian's multiarch gives the compiler triplet
# `triplet`: with no vendor, as Debian's own compilers have none, and i386 for
# every 32-bit x86 processor, so that a native compiler's and a cross
# compiler's triplets compare equal.
function(liikuja_multiarch result triplet)
  string(TOLOWER "${triplet}" triplet)
  string(REGEX REPLACE "^([^-]+)-[^-]+-(linux.*)$" "\\1-\\2" triplet "${triplet}")
  string(REGEX REPLACE "-linux$" "-linux-gnu" triplet "${triplet}")
  string(REGEX REPLACE "^i[3-6]86-" "i386-" triplet "${triplet}")
  set(${result} ${triplet} PARENT_SCOPE)
endfunction()

# Leaves in `result` the row of the table built with the compiler triplet
# `triplet`, as a compiler reports it, or nothing. A row with no triplet,
# built with the compiler of the system that makes the release, is of its
# processor on its system with GNU's C library.
function(liikuja_triplet_target result triplet)
  set(${result} "" PARENT_SCOPE)
  liikuja_multiarch(built "${triplet}")
  liikuja_release_targets(targets)
  foreach(target IN LISTS targets)
    liikuja_release_target(${target} row)
    if(row_triplet STREQUAL "-")
      string(REGEX REPLACE "^([a-z]+)-(.+)$" "\\2-\\1-gnu" row_triplet ${target})
    endif()
    liikuja_multiarch(row_triplet ${row_triplet})
    if(row_triplet STREQUAL built)
      set(${result} ${target} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Leaves in `result` the row of the table that this build is of, or nothing,
# and in `triplet` the compiler's triplet. A cross-build's toolchain file
# names its row in LIIKUJA_TARGET; any other build's row is the one of its
# compiler's triplet, as the compiler reports it, not of what the kernel
# runs: a 32-bit system on a 64-bit kernel builds for its own.
function(liikuja_build_target result triplet)
  set(built "${CMAKE_LIBRARY_ARCHITECTURE}")
  if(NOT built AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Where the system has no multiarch folders, as other distributions.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE built
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT built)
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" built)
  endif()
  set(${triplet} ${built} PARENT_SCOPE)
  if(CMAKE_CROSSCOMPILING AND LIIKUJA_TARGET)
    set(${result} ${LIIKUJA_TARGET} PARENT_SCOPE)
  else()
    liikuja_triplet_target(found "${built}")
    set(${result} "${found}" PARENT_SCOPE)
  endif()
endfunction()
