# The documents' samples of a run against what the program writes, which
# `output`, tests/output.txt, holds as the program's own tests hold it to.
#   check      readme: the README's sample run, the lines after "$ build/liikuja"
#              in its block, is the whole output; or manual: in the manual page
#              `document`, a block that runs "$ liikuja" shows the output's
#              first lines, and its last after an ellipsis, or with
#              "| tail -n N" its last N; and each other line like a step's is
#              one of the output's; or prerequisites: the README's line of
#              prerequisites updates apt's lists, then installs just the
#              packages that release/prerequisites names for building and
#              testing, `table`; or download: the
#              commands of the README or KEYS that check a download, pasted
#              as written on a release that a key made for the test signs,
#              pass it and stop, with no file found OK, once a file is
#              changed or renamed, the signature is bad or KEYS lacks its
#              key; or keys: KEYS and the README say that no release can be
#              checked yet while KEYS holds no key, and only then; or
#              repositories: the README's commands that take the repositories'
#              files download them from the home that the publishing tool
#              serves them at, as its file `publisher` names it, and the key
#              into the path that liikuja.repo names, as `user_files` writes it
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake NO_POLICY_SCOPE)

if(output)
  file(STRINGS ${output} expected)
  list(LENGTH expected count)
endif()

# Leaves in `result` the first `first` lines of the output and its last `last`.
function(output_ends first last result)
  set(lines "")
  if(first GREATER 0)
    list(SUBLIST expected 0 ${first} lines)
  endif()
  if(last GREATER 0)
    math(EXPR from "${count} - ${last}")
    list(SUBLIST expected ${from} ${last} ending)
    list(APPEND lines ${ending})
  endif()
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# Fails unless the lines `shown` of `document`, after the command `command`,
# are what a run shows of itself: the whole output; or, around the line
# `gap`, its first lines and its last; or, through "| tail -n N", its last N.
function(expect_sample command shown gap)
  list(LENGTH shown length)
  list(FIND shown "${gap}" at)
  if(at GREATER -1)
    math(EXPR last "${length} - ${at} - 1")
    output_ends(${at} ${last} want)
    list(REMOVE_AT shown ${at})
  elseif(command MATCHES "\\| tail -n ([0-9]+)$")
    output_ends(0 ${CMAKE_MATCH_1} want)
  else()
    set(want ${expected})
  endif()
  if(NOT shown STREQUAL want)
    string(REPLACE ";" "\n" shown "${shown}")
    message(FATAL_ERROR "${document} shows `${command}` writing\n${shown}\nwhich is not what the program writes")
  endif()
  message("${document}: `${command}` writes what the document shows")
endfunction()

if(check STREQUAL "readme")
  file(STRINGS ${document} lines)
  list(FIND lines "$ build/liikuja" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${document} shows no run of `$ build/liikuja`")
  endif()
  math(EXPR at "${at} + 1")
  list(SUBLIST lines ${at} -1 lines)
  list(FIND lines "```" end)
  list(SUBLIST lines 0 ${end} shown)
  expect_sample("$ build/liikuja" "${shown}" "")
elseif(check STREQUAL "manual")
  file(STRINGS ${document} lines)
  set(block OFF)
  foreach(line IN LISTS lines)
    # As the page is read: roff's minus, and its zero-width guard before a dot.
    string(REPLACE "\\-" "-" line "${line}")
    string(REPLACE "\\&" "" line "${line}")
    if(line STREQUAL ".EX")
      set(block ON)
      set(command "")
      set(shown "")
    elseif(line STREQUAL ".EE" AND block)
      set(block OFF)
      if(command)
        expect_sample("${command}" "${shown}" "...")
      endif()
    elseif(block AND line MATCHES "^\\$ (liikuja.*)$")
      set(command "${line}")
    elseif(block AND command)
      list(APPEND shown "${line}")
    elseif(block AND line MATCHES "^\\(" AND NOT line IN_LIST expected)
      message(FATAL_ERROR "${document} shows the line ${line}, which the program never writes")
    endif()
  endforeach()
elseif(check STREQUAL "prerequisites")
  file(STRINGS ${table} role REGEX "^build-and-test[ \t]")
  string(REGEX REPLACE "^build-and-test[ \t]+" "" role "${role}")
  string(REGEX REPLACE "[ \t]+" " " role "${role}")
  file(STRINGS ${document} line REGEX "^\\*\\*Prerequisites\\*\\*")
  expect_match("${line}" "`sudo apt-get update && sudo apt-get install ([^`]+)`"
               "${document} gives no line of prerequisites that updates apt's lists, then installs")
  if(NOT matched STREQUAL role)
    message(FATAL_ERROR "${document} has its readers install ${matched}, where release/prerequisites "
                        "names ${role} for building and testing")
  endif()
  message("${document} installs what release/prerequisites names for building and testing: ${role}")
elseif(check STREQUAL "repositories")
  file(STRINGS ${publisher} home REGEX "^HOME = ")
  expect_match("${home}" "^HOME = \"([^\" ]+)\"$" "${publisher} names no home as HOME = \"URL\"")
  set(home "${matched}")
  file(STRINGS ${user_files} key REGEX "[\"']gpgkey=file://")
  expect_match("${key}" "[\"']gpgkey=file://([^\"']+)[\"']" "${user_files} gives liikuja.repo no gpgkey=file://PATH")
  set(key "${matched}")
  # Each row: what a line holds before the URL or path, and what every such line must take.
  foreach(row IN ITEMS "-o /etc/apt/sources.list.d/liikuja.sources|${home}/liikuja.sources"
                       "-o /etc/yum.repos.d/liikuja.repo|${home}/liikuja.repo" "-o ${key}|${home}/liikuja.asc"
                       "rpm --import|${key}" "zypper addrepo --refresh|${home}/liikuja.repo")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 before)
    list(GET row 1 taken)
    file(STRINGS ${document} lines REGEX " ${before} ")
    if(NOT lines)
      message(FATAL_ERROR "${document} has no command `${before} ${taken}`")
    endif()
    foreach(line IN LISTS lines)
      expect_match("${line}" " ${before} ([^ ]+)$" "${document} has no command `${before} URL`")
      if(NOT matched STREQUAL "${taken}")
        message(FATAL_ERROR "${document}'s `${before}` takes ${matched}, not ${taken}, where release/publish "
                            "serves the file or liikuja.repo names the key")
      endif()
    endforeach()
  endforeach()
  message("${document} downloads the repositories' files from ${home}, where they are published for, and the "
          "key into ${key}, where liikuja.repo names it")
elseif(check STREQUAL "keys")
  file(READ ${keys} text)
  string(FIND "${text}" "-----BEGIN PGP PUBLIC KEY BLOCK-----" key)
  # Each file, and what it says while KEYS holds no key.
  foreach(pair IN ITEMS "${keys}=No key has been added yet" "${document}=`KEYS` holds no key yet")
    string(REGEX MATCH "^([^=]+)=(.+)$" pair "${pair}")
    set(file "${CMAKE_MATCH_1}")
    set(saying "${CMAKE_MATCH_2}")
    file(READ ${file} said)
    string(REGEX REPLACE "[ \n]+" " " said "${said}")
    string(FIND "${said}" "${saying}" at)
    if(key EQUAL -1 AND at EQUAL -1)
      message(FATAL_ERROR "${keys} holds no key, but ${file} does not say \"${saying}\"")
    elseif(key GREATER -1 AND at GREATER -1)
      message(FATAL_ERROR "${keys} holds a key, but ${file} still says \"${saying}\"")
    endif()
  endforeach()
  message("${keys} and ${document} say whether KEYS holds a key, as it does or not")
elseif(check STREQUAL "download")
  include(${CMAKE_CURRENT_LIST_DIR}/download.cmake)
else()
  message(FATAL_ERROR "no such check: ${check}")
endif()
