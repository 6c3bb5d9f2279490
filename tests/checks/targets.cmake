# The table of targets, release/targets, against what else names its rows.
#   check      presets: the configure preset cross builds with
#              cmake/debian-target.cmake and names no target, taking any row
#              from the command line, and each other preset that names a
#              target names a cross-built row; or triplets: a compiler's
#              triplet finds its row, and that alone, as Debian's cross and
#              native compilers and others report it; or downloads: the
#              table of downloads in `document` has a line, with its Debian
#              and rpm architectures and what `uname -m` prints there (its
#              row's `uname` column), for each row whose files are not named
#              by what `uname -m` prints, and no other; or compiler: the
#              cross toolchain, where its row's compiler is not installed,
#              stops naming the row's packages to install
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
elseif(check STREQUAL "triplets")
  # Each row's triplet as each kind of compiler reports it: Debian's cross
  # compiler, one with a vendor, and Debian's multiarch (i386 for 32-bit x86),
  # which a native build reads; and one that no row has.
  set(cases "nonesuch-linux-gnu=")
  foreach(target IN LISTS targets)
    liikuja_release_target(${target} row)
    set(triplet ${row_triplet})
    if(triplet STREQUAL "-")
      string(REGEX REPLACE "^([a-z]+)-(.+)$" "\\2-\\1-gnu" triplet ${target})
    endif()
    list(APPEND cases ${triplet}=${target})
    if(triplet MATCHES "^([^-]+)-(linux-.+)$")
      list(APPEND cases ${CMAKE_MATCH_1}-unknown-${CMAKE_MATCH_2}=${target})
    endif()
    if(triplet MATCHES "^i[3-6]86-(.+)$")
      list(APPEND cases i386-${CMAKE_MATCH_1}=${target})
    endif()
  endforeach()
  foreach(case IN LISTS cases)
    string(REGEX MATCH "^([^=]+)=(.*)$" case "${case}")
    liikuja_triplet_target(found ${CMAKE_MATCH_1})
    if(NOT found STREQUAL CMAKE_MATCH_2)
      message(FATAL_ERROR "a compiler for ${CMAKE_MATCH_1} builds the row \"${found}\", not \"${CMAKE_MATCH_2}\"")
    endif()
    message("${CMAKE_MATCH_1}: \"${found}\"")
  endforeach()
elseif(check STREQUAL "downloads")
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
    if(NOT "${uname} ${debian} ${rpm}" STREQUAL "${row_uname} ${row_debian} ${row_rpm}")
      message(FATAL_ERROR "${document} lists ${target} as ${uname}, ${debian} and ${rpm}, not as "
                          "${row_uname}, ${row_debian} and ${row_rpm}, which release/targets gives")
    endif()
    list(APPEND listed ${target})
  endforeach()
  # A row whose archive and rpm package are named by what `uname -m` prints
  # needs no line: the README's rule names its files.
  foreach(target IN LISTS targets)
    liikuja_release_target(${target} row)
    if(row_uname STREQUAL "-" OR NOT row_uname MATCHES "^[A-Za-z0-9_]+$")
      message(FATAL_ERROR "release/targets gives ${target} no `uname` of its own: \"${row_uname}\"")
    endif()
    set(uname ${row_uname})
    set(ruled OFF)
    if(target STREQUAL "linux-${uname}" AND row_rpm STREQUAL uname)
      set(ruled ON)
    endif()
    if(ruled AND target IN_LIST listed)
      message(FATAL_ERROR "${document} lists ${target}, whose files are named by what `uname -m` prints")
    elseif(NOT ruled AND NOT target IN_LIST listed)
      message(FATAL_ERROR "${document} does not list ${target} of release/targets, whose files are not "
                          "named by what `uname -m` prints, ${uname}")
    endif()
  endforeach()
  message("${document} lists each target of release/targets that what `uname -m` prints does not name: "
          "${listed}")
elseif(check STREQUAL "compiler")
  # A row of a processor whose compiler no system has.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLIIKUJA_TARGET=linux-nonesuch -Dcross_triplet=nonesuch-linux-gnu
            -Dcross_packages=g++-nonesuch-linux-gnu,binutils-nonesuch-linux-gnu -P
            ${CMAKE_CURRENT_LIST_DIR}/../../cmake/cross-debian.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(FATAL_ERROR "the cross toolchain goes on without its compiler:\n${output}")
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
  expect_match("${output}" "(install the Debian packages that build it: g\\+\\+-nonesuch-linux-gnu, binutils-nonesuch-linux-gnu)"
               "the cross toolchain does not name the packages that install its compiler")
  message("without its compiler, the cross toolchain says: ${matched}")
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
