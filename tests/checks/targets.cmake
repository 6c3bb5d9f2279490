# The table of targets, release/targets, against what else names its rows.
#   check      presets: the configure preset cross builds with
#              cmake/debian-target.cmake and names no target, taking any row
#              from the command line, and each other preset that names a
#              target names a cross-built row; or downloads: the table of
#              downloads in `document` has a line for each row, with its
#              Debian and rpm architectures and what `uname -m` prints there,
#              and no other
#   presets    CMakePresets.json, and `document` README.md
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ReleaseTargets.cmake)

liikuja_release_targets(targets)

if(check STREQUAL "presets")
  if(CMAKE_VERSION VERSION_LESS 3.19)
    message("skipped: reading CMakePresets.json takes CMake 3.19 or newer")
    return()
  endif()
  file(READ ${presets} json)
  string(JSON count LENGTH "${json}" configurePresets)
  math(EXPR last "${count} - 1")
  set(cross OFF)
  foreach(index RANGE ${last})
    string(JSON name GET "${json}" configurePresets ${index} name)
    string(JSON target ERROR_VARIABLE none GET "${json}" configurePresets ${index} cacheVariables
           LIIKUJA_TARGET)
    if(name STREQUAL "cross")
      set(cross ON)
      string(JSON toolchain ERROR_VARIABLE no_toolchain GET "${json}" configurePresets ${index}
             toolchainFile)
      if(no_toolchain OR NOT toolchain MATCHES "/cmake/debian-target\\.cmake$")
        message(FATAL_ERROR "the preset cross does not build with cmake/debian-target.cmake")
      endif()
      if(NOT none)
        message(FATAL_ERROR "the preset cross names ${target}, where it must take any row from "
                            "-DLIIKUJA_TARGET")
      endif()
    elseif(NOT none)
      liikuja_release_target(${target} row)
      if(NOT target IN_LIST targets OR row_triplet STREQUAL "-")
        message(FATAL_ERROR "the preset ${name} builds ${target}, which release/targets has no "
                            "cross-built row for")
      endif()
      message("the preset ${name} builds the row ${target}")
    endif()
  endforeach()
  if(NOT cross)
    message(FATAL_ERROR "${presets} has no configure preset cross, which builds any row of release/targets")
  endif()
  message("the preset cross builds any row of release/targets")
elseif(check STREQUAL "downloads")
  # What `uname -m` prints where it is not rpm's name, and Windows' name of
  # each processor in %PROCESSOR_ARCHITECTURE%.
  set(uname_armv7hl armv7l)
  set(uname_mips64el mips64)
  set(windows_x86_64 AMD64)
  set(cell "`([^`]+)`|-")
  file(STRINGS ${document} lines REGEX "^\\| `[a-z]+-[^`]+` \\| (${cell}) \\| (${cell}) \\| (${cell}) \\|$")
  set(listed "")
  foreach(line IN LISTS lines)
    string(REPLACE "`" "" line "${line}")
    string(REGEX REPLACE "^\\| (.+) \\|$" "\\1" line "${line}")
    string(REPLACE " | " ";" line "${line}")
    list(GET line 0 target)
    list(GET line 1 uname)
    list(GET line 2 debian)
    list(GET line 3 rpm)
    liikuja_release_target(${target} row)
    if(NOT target IN_LIST targets)
      message(FATAL_ERROR "${document} lists ${target}, which release/targets does not")
    endif()
    set(expected ${row_rpm})
    if(DEFINED uname_${row_rpm})
      set(expected ${uname_${row_rpm}})
    endif()
    if(target MATCHES "^windows-(.+)$")
      set(expected "${windows_${CMAKE_MATCH_1}}")
    endif()
    if(NOT "${uname} ${debian} ${rpm}" STREQUAL "${expected} ${row_debian} ${row_rpm}")
      message(FATAL_ERROR "${document} lists ${target} as ${uname}, ${debian} and ${rpm}, not as "
                          "${expected}, ${row_debian} and ${row_rpm}, which release/targets gives")
    endif()
    list(APPEND listed ${target})
  endforeach()
  foreach(target IN LISTS targets)
    if(NOT target IN_LIST listed)
      message(FATAL_ERROR "${document} does not list ${target} of release/targets")
    endif()
  endforeach()
  message("${document} lists every target of release/targets: ${listed}")
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
