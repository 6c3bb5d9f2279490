# The install, as a packager makes it: into a staging folder, once, and then
# what is found there.
#   check      stage, in-place, only, title, groff, mandoc, changelog or forms
#   build      the build folder, and `config` its configuration
#   staging    the staging folder
#   program    where the program goes in it, and `page` the manual page
#   files      every file that the install puts there, with spaces between them
#   version    the project's version
#   changelog  the changelog, whose newest version's entry gives the manual
#              page its date
#   scratch    the test's own folder, which the sample changelogs are written into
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
    message(FATAL_ERROR "the changelog's newest version's entry has no date: ${newest_heading}")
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
    message(FATAL_ERROR "the changelog's newest version's entry is not version ${version}: "
                        "${newest_heading}")
  endif()
  message("${newest_heading}")
  if(newest_unreleased)
    message("below ${newest_unreleased}")
  endif()
elseif(check STREQUAL "forms")
  # What is read of a changelog whose sections have the headings `headings`,
  # "|" between them: "<version>, <date>, <heading of what is not released>".
  set(wrong "")
  macro(expect_read headings expected)
    string(REPLACE "|" "\n\n" text "${headings}")
    file(WRITE ${scratch}/CHANGELOG.md "# Changelog\n\n${text}\n")
    liikuja_newest_entry(${scratch}/CHANGELOG.md read)
    if(NOT "${read_version}, ${read_date}, ${read_unreleased}" STREQUAL "${expected}")
      string(APPEND wrong "\n  ${headings}: \"${read_version}, ${read_date}, ${read_unreleased}\", "
             "not \"${expected}\"")
    endif()
  endmacro()
  set(dated "## 1.0.0 - 2026-12-18")
  expect_read("${dated}" "1.0.0, 2026-12-18, ")
  expect_read("## Unreleased|- A change.|${dated}|- The first." "1.0.0, 2026-12-18, ## Unreleased")
  expect_read("## [Unreleased]|${dated}" "1.0.0, 2026-12-18, ## [Unreleased]")
  # Above the newest version's entry only, and once.
  expect_read("${dated}|## Unreleased" "1.0.0, 2026-12-18, ")
  expect_read("## Unreleased|## [Unreleased]|${dated}" "[Unreleased], , ## Unreleased")
  expect_read("## Unreleased changes|${dated}" "Unreleased, , ")
  expect_read("## Unreleased|## 1.1.0|${dated}" "1.1.0, , ## Unreleased")
  expect_read("## Unreleased" ", , ## Unreleased")
  if(wrong)
    message(FATAL_ERROR "changelogs read wrong:${wrong}")
  endif()
  message("each changelog is read as expected")
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
