# The install, as a packager makes it: into a staging folder, once, and then
# what is found there.
#   check      stage, in-place, only, title, groff, mandoc or changelog
#   build      the build folder, and `config` its configuration
#   staging    the staging folder
#   program    where the program goes in it, and `page` the manual page
#   files      every file that the install puts there, with spaces between them
#   version    the project's version
#   changelog  the changelog, whose newest entry gives the manual page its date
#   groff, mandoc   the manual page formatters, where installed
#   gzip       gzip, for a manual page installed compressed
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Changelog.cmake)

# The installed manual page as man reads it: uncompressed, for each check
# apart, where it is installed compressed.
set(page_file ${staging}/${page})
if(check MATCHES "^(title|groff|mandoc)$" AND page MATCHES "[.]gz$")
  run(${gzip} -dc ${page_file})
  set(page_file ${staging}-${check}.1)
  file(WRITE ${page_file} "${run_output}")
endif()

if(check STREQUAL "stage")
  file(REMOVE_RECURSE ${staging})
  # A build of no build type has no configuration to name.
  set(chosen "")
  if(config)
    set(chosen --config ${config})
  endif()
  run(${CMAKE_COMMAND} --install ${build} --prefix ${staging} ${chosen})
  message("${run_output}")
elseif(check STREQUAL "in-place")
  foreach(file IN ITEMS ${program} ${page})
    if(NOT EXISTS ${staging}/${file})
      message(FATAL_ERROR "${file} is not installed")
    endif()
  endforeach()
  message("${program} and ${page} are installed")
elseif(check STREQUAL "only")
  file(GLOB_RECURSE installed RELATIVE ${staging} ${staging}/*)
  separate_arguments(files UNIX_COMMAND "${files}")
  list(SORT installed)
  list(SORT files)
  if(NOT installed STREQUAL files)
    message(FATAL_ERROR "the install puts\n  ${installed}\nand not\n  ${files}")
  endif()
  message("the install puts ${installed}")
elseif(check STREQUAL "title")
  liikuja_newest_entry(${changelog} newest)
  if(NOT newest_date)
    message(FATAL_ERROR "the changelog's newest entry has no date: ${newest_heading}")
  endif()
  set(date "${newest_date}")
  file(STRINGS ${page_file} title REGEX "^\\.TH ")
  expect_match("${title}" "^\\.TH LIIKUJA 1 ${date} \"liikuja ${version}\" "
               "the manual page does not give version ${version} of ${date}")
  message("${title}")
elseif(check STREQUAL "groff")
  skip_unless(groff "groff is not installed")
  run(${groff} -man -ww -z ${page_file})
  expect_match("${run_output}${run_errors}" "^$" "groff warns about the manual page")
  message("groff has no warning")
elseif(check STREQUAL "mandoc")
  skip_unless(mandoc "mandoc is not installed")
  run(${mandoc} -T lint -W warning ${page_file})
  expect_match("${run_output}${run_errors}" "^$" "mandoc warns about the manual page")
  message("mandoc has no warning")
elseif(check STREQUAL "changelog")
  liikuja_newest_entry(${changelog} newest)
  if(NOT newest_version STREQUAL version)
    message(FATAL_ERROR "the changelog's newest entry is not version ${version}: ${newest_heading}")
  endif()
  message("${newest_heading}")
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
