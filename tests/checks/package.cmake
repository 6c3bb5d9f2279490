# The release packages that cpack makes of this build.
#   check      pack, archive or debian
#   config     cpack's configuration, and `folder` where the packages go
#   archive    the archive's file name, without its extension `extension`
#   files      the files the archive must hold, below its top folder, with
#              spaces between them
#   dpkg_deb   dpkg-deb, where installed, and `depends` the packages that
#              the program needs, with spaces between them, each perhaps
#              suffixed with its version as Debian's LLVM packages are; none,
#              for a program that needs no shared library
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)

if(check STREQUAL "pack")
  file(REMOVE_RECURSE ${folder})
  run(${cpack} --config ${config} -C ${configuration} -B ${folder})
  message("${run_output}")
elseif(check STREQUAL "archive")
  run(${CMAKE_COMMAND} -E tar tf ${folder}/${archive}${extension})
  string(REGEX REPLACE "\n$" "" entries "${run_output}")
  string(REPLACE "\n" ";" entries "${entries}")
  list(FILTER entries EXCLUDE REGEX "/$")
  separate_arguments(files UNIX_COMMAND "${files}")
  list(TRANSFORM files PREPEND ${archive}/)
  list(SORT entries)
  list(SORT files)
  if(NOT entries STREQUAL files)
    message(FATAL_ERROR "${archive}${extension} holds\n  ${entries}\nand not\n  ${files}")
  endif()
  message("${archive}${extension} holds ${entries}")
elseif(check STREQUAL "debian")
  skip_unless(dpkg_deb "dpkg-deb is not installed")
  file(GLOB package ${folder}/*.deb)
  run(${dpkg_deb} --field ${package} Depends)
  string(STRIP "${run_output}" field)
  message("${package} depends on: ${field}")
  if(NOT depends AND field)
    message(FATAL_ERROR "the program needs no other package")
  endif()
  separate_arguments(depends UNIX_COMMAND "${depends}")
  foreach(needed IN LISTS depends)
    string(REPLACE "+" "\\+" name "${needed}")
    expect_match("${field}" "(^|, )${name}(-[0-9]+)? " "the package does not depend on ${needed}")
  endforeach()
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
