# The release packages that cpack makes of this build.
#   check      pack, contents, debian, lintian or rpmlint
#   config     cpack's configuration, and `folder` where the packages go
#   kind       for contents, the package read: archive, debian or rpm
#   archive    the archive's file name, without its extension `extension`
#   files      the files the package must hold and no other, with spaces
#              between them: below an archive's top folder, or below /usr
#   licenses   the files among them that the rpm package marks as its
#              license, with spaces between them
#   rpm        rpm, where installed
#   dpkg_deb   dpkg-deb, where installed, and `depends` the packages that
#              the program needs, with spaces between them, each perhaps
#              suffixed with its version as Debian's LLVM packages are; none,
#              for a program that needs no shared library
#   lintian, rpmlint   the packages' checkers, where installed, run over
#              every package of its kind in `folder` (the release's tools run
#              them so too), and `rpmlint_config` the settings rpmlint is
#              given
#   scratch    where each tool keeps what it writes (common.cmake)
#   packager_named   whether the packages name who made them, as lintian
#              requires, rather than the placeholder
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)

# The folder as file(GLOB) reads it: its path's [, * and ? are text, so that
# it matches that folder alone, whatever its name holds.
string(REGEX REPLACE "([[*?])" "[\\1]" folder_pattern "${folder}")

if(check STREQUAL "pack")
  file(REMOVE_RECURSE ${folder})
  # rpmbuild writes its build scripts in %_tmppath, /var/tmp, whatever TMPDIR
  # says; cpack's run reads this from its HOME.
  if(scratch)
    string(REPLACE "%" "%%" tmppath "$ENV{TMPDIR}")
    file(WRITE "$ENV{HOME}/.rpmmacros" "%_tmppath ${tmppath}\n")
  endif()
  # A build of no build type has no configuration to name.
  set(chosen "")
  if(configuration)
    set(chosen -C ${configuration})
  endif()
  run(${cpack} --config ${config} ${chosen} -B ${folder})
  message("${run_output}")
elseif(check STREQUAL "contents")
  # Each package's entries, one a line, a folder's ending in a slash.
  separate_arguments(files UNIX_COMMAND "${files}")
  if(kind STREQUAL "archive")
    set(package ${archive}${extension})
    run(${CMAKE_COMMAND} -E tar tf ${folder}/${package})
    list(TRANSFORM files PREPEND ${archive}/)
  elseif(kind STREQUAL "debian")
    skip_unless(dpkg_deb "dpkg-deb is not installed")
    file(GLOB package RELATIVE "${folder}" "${folder_pattern}/*.deb")
    run(${dpkg_deb} --contents ${folder}/${package})
    string(REGEX REPLACE "(^|\n)[^\n]* \\./" "\\1./" run_output "${run_output}")
    list(TRANSFORM files PREPEND ./usr/)
  else()
    skip_unless(rpm "rpm is not installed")
    file(GLOB package RELATIVE "${folder}" "${folder_pattern}/*.rpm")
    run(${rpm} -qp --queryformat "[%{FILEMODES:perms} %{FILENAMES}\n]" ${folder}/${package})
    string(REGEX REPLACE "(^|\n)d[^ \n]* ([^\n]*)" "\\1\\2/" run_output "${run_output}")
    string(REGEX REPLACE "(^|\n)[^ \n]+ " "\\1" run_output "${run_output}")
    list(TRANSFORM files PREPEND /usr/)
  endif()
  string(REGEX REPLACE "\n$" "" entries "${run_output}")
  string(REPLACE "\n" ";" entries "${entries}")
  list(FILTER entries EXCLUDE REGEX "/$")
  list(SORT entries)
  list(SORT files)
  if(NOT entries STREQUAL files)
    message(FATAL_ERROR "${package} holds\n  ${entries}\nand not\n  ${files}")
  endif()
  message("${package} holds ${entries}")
  if(kind STREQUAL "rpm")
    run(${rpm} -qpL ${folder}/${package})
    string(REGEX REPLACE "\n$" "" marked "${run_output}")
    string(REPLACE "\n" ";" marked "${marked}")
    separate_arguments(licenses UNIX_COMMAND "${licenses}")
    list(TRANSFORM licenses PREPEND /usr/)
    if(NOT marked STREQUAL licenses)
      message(FATAL_ERROR "${package} marks as its license\n  ${marked}\nand not\n  ${licenses}")
    endif()
    message("and marks as its license ${marked}")
  endif()
elseif(check STREQUAL "debian")
  skip_unless(dpkg_deb "dpkg-deb is not installed")
  file(GLOB package "${folder_pattern}/*.deb")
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
elseif(check STREQUAL "lintian")
  skip_unless(lintian "lintian is not installed")
  skip_unless(packager_named "no one is named to have made the package (DEBFULLNAME and DEBEMAIL, or \
git's user.name and user.email), and lintian refuses the placeholder it then names")
  # Each by its name in the folder: a path may hold a ";", which a list would split at.
  file(GLOB package RELATIVE "${folder}" "${folder_pattern}/*.deb")
  if(NOT package)
    message(FATAL_ERROR "${folder} holds no Debian package")
  endif()
  # Only the tags count: run as root, it also says that it should not be.
  # Of the tags for information, those that say that the package holds the
  # license or a changelog twice.
  execute_process(COMMAND ${lintian} --pedantic --display-info --info --fail-on
                          error,warning ${package} WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE tags ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0" OR tags MATCHES "(^|\n)[EW]: "
     OR tags MATCHES ": (extra-license-file|duplicate-changelog-files)( |\n|$)")
    message(FATAL_ERROR "lintian finds fault with ${package}:\n${tags}${errors}")
  endif()
  list(JOIN package ", " package)
  message("no error and no warning in ${package}\n${tags}")
elseif(check STREQUAL "rpmlint")
  skip_unless(rpmlint "rpmlint is not installed")
  file(GLOB package RELATIVE "${folder}" "${folder_pattern}/*.rpm")
  if(NOT package)
    message(FATAL_ERROR "${folder} holds no rpm package")
  endif()
  # Named from where the script was started, not from the folder it runs in.
  get_filename_component(rpmlint_config "${rpmlint_config}" ABSOLUTE)
  execute_process(COMMAND ${rpmlint} -c ${rpmlint_config} ${package} WORKING_DIRECTORY "${folder}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0" OR NOT report MATCHES " 0 errors, 0 warnings")
    message(FATAL_ERROR "rpmlint finds fault with ${package}:\n${report}${errors}")
  endif()
  message("${report}")
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
