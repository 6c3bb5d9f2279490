# The download check of documents.cmake: the block of commands of `document`
# (the README or KEYS) that runs gpgv, pasted whole into sh as a user pastes
# it, in a folder like a release's, with an empty home, which it must leave
# empty. The release is the fixture's, signed once by a key made for the
# test; none is made here, since gpg would need gpg-agent, whose socket a
# long path keeps it from making. The fixture was made in a throwaway
# GNUPGHOME for each key, with gpg's time fixed so that no clock sees it as
# made in the future:
#   T='--faked-system-time=20240101T000000!'
#   gpg $T --batch --passphrase '' --quick-generate-key \
#     'signer <signer@liikuja.invalid>' ed25519 sign never
#   sha256sum -- liikuja* >SHA256SUMS
#   gpg $T --batch --armor --digest-algo SHA512 --detach-sign SHA256SUMS
#   gpg --armor --export >signer.asc
# and then as stranger, whose signature is SHA256SUMS-by-stranger.asc.
skip_unless(gpg "gpg is not installed")
skip_unless(gpgv "gpgv is not installed")
skip_unless(sha256sum "sha256sum is not installed")

# The commands: the lines of the first block that runs gpgv, fenced by ```
# or, as in KEYS, indented by four spaces; the "." that follows the last line
# ends a block there.
file(STRINGS ${document} lines)
set(fenced OFF)
set(shown "")
set(commands "")
foreach(line IN LISTS lines ITEMS ".")
  if(fenced AND NOT line MATCHES "^```")
    list(APPEND shown "${line}")
  elseif(NOT fenced AND line MATCHES "^    (.*)$")
    list(APPEND shown "${CMAKE_MATCH_1}")
  else()
    if(shown MATCHES "(^|;)gpgv ")
      set(commands "${shown}")
      break()
    endif()
    set(shown "")
    if(line MATCHES "^```" AND fenced)
      set(fenced OFF)
    elseif(line MATCHES "^```")
      set(fenced ON)
    endif()
  endif()
endforeach()
if(NOT commands MATCHES "FILE")
  message(FATAL_ERROR "${document} gives no block of commands that runs gpgv on a file named FILE")
endif()

# The release and each case's copy of it, in the temporary folder.
execute_process(COMMAND mktemp -d RESULT_VARIABLE status OUTPUT_VARIABLE work
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp -d ended with ${status}")
endif()
set(failures "")

# Runs the sh script `script` with the arguments that follow, in the folder
# `at`, in the C locale; failures collect what did not end with status 0.
function(shell at script)
  execute_process(COMMAND env LC_ALL=C sh -c "${script}" sh ${ARGN} WORKING_DIRECTORY ${at}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    set(failures "${failures}${script} ${ARGN} ended with ${status}:\n${output}\n" PARENT_SCOPE)
  endif()
endfunction()

set(release ${work}/release)
set(name liikuja-0.0.0-linux-armv5te.tar.gz)
file(GLOB files ${fixture}/liikuja* ${fixture}/SHA256SUMS ${fixture}/SHA256SUMS.asc)
file(COPY ${files} DESTINATION ${release})
# KEYS as the project's is, its text, without the project's own keys, and
# then the signer's block.
file(READ ${keys} text)
string(FIND "${text}" "-----BEGIN PGP PUBLIC KEY BLOCK-----" at)
string(SUBSTRING "${text}" 0 ${at} text)
file(READ ${fixture}/signer.asc block)
file(WRITE ${release}/KEYS "${text}\n${block}")

# The command that each line begins with, run through a stand-in of its name
# that notes the name in the file $RAN and then runs it: the two sides of a
# pipe would write sh's trace of them at once, in pieces.
set(noting ${work}/noting)
file(MAKE_DIRECTORY ${noting})
set(words "")
foreach(command IN LISTS commands)
  string(REGEX MATCH "^[^ ]+" word "${command}")
  list(APPEND words ${word})
endforeach()
shell(${noting} [[for word; do real=$(command -v "$word") &&
  printf '#!/bin/sh\necho %s >>"$RAN"\nexec %s "$@"\n' "$word" "$real" >"$word" && chmod +x "$word" || exit
done]] ${words})

# Copies the release into the folder of the case `case`, where the script
# `damage`, given the fixture's folder as $1, may then change it, and pastes
# the commands there for the file `file`; fails unless they stop at the line
# that begins with `failing`, ending non-zero and writing no line of a file
# found OK, or, with no `failing`, run to the end and end with status 0; and
# unless what they write matches `expected`.
function(download case damage file failing expected)
  set(at ${work}/${case})
  file(COPY ${release}/ DESTINATION ${at})
  if(damage)
    shell(${at} "${damage}" ${fixture})
  endif()
  set(home ${work}/home-${case})
  shell(${work} [[mkdir -m 700 "$1"]] ${home})
  list(JOIN commands "\n" pasted)
  string(REPLACE "FILE" "${file}" pasted "${pasted}")
  set(ran ${work}/ran-${case})
  file(WRITE ${ran} "")
  execute_process(COMMAND env LC_ALL=C HOME=${home} GNUPGHOME=${home} PATH=${noting}:$ENV{PATH} RAN=${ran}
                          sh -c "${pasted}"
                  WORKING_DIRECTORY ${at} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  set(written "$ ${pasted}\nended with ${status}:\n${output}")
  # The last line whose command ran.
  file(STRINGS ${ran} ran)
  set(stopped "")
  foreach(command IN LISTS commands)
    string(REGEX MATCH "^[^ ]+" word "${command}")
    if(word IN_LIST ran)
      set(stopped "${command}")
    endif()
  endforeach()
  file(GLOB left RELATIVE ${home} ${home}/*)
  set(problem "")
  if(left)
    set(problem "they left ${left} in the user's home")
  elseif(failing AND NOT stopped MATCHES "^${failing}")
    set(problem "they did not stop at ${failing}")
  elseif(failing AND status EQUAL 0)
    set(problem "they ended with status 0")
  elseif(failing AND output MATCHES ": OK(\n|$)")
    set(problem "they wrote a line of a file found OK")
  elseif(NOT failing AND NOT status EQUAL 0)
    set(problem "they failed at ${stopped}")
  elseif(NOT output MATCHES "${expected}")
    set(problem "they did not write ${expected}")
  endif()
  if(problem)
    string(APPEND failures "With ${case}, ${problem}:\n${written}\n")
  else()
    message("${case}: the commands do as they must there")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(changed_sums [[sed 's/^[0-9a-f]/0/' SHA256SUMS >sums && mv sums SHA256SUMS]])
set(saved "liikuja-0.0.0-linux-armv5te (1).tar.gz")
set(renamed "mv ${name} '${saved}'")
download(a-good-download "" ${name} "" "Good signature.*${name}: OK\n$")
download(a-second-check-beside-the-first "touch KEYS.gpg" ${name} "" "Good signature.*${name}: OK\n$")
download(a-changed-file "echo >>${name}" ${name} grep "${name}: FAILED")
download(a-file-renamed-named-as-saved "${renamed}" "${saved}" grep "no properly formatted")
download(a-file-renamed-named-as-listed "${renamed}" ${name} grep "${name}: FAILED open or read")
download(sums-changed-after-signing "${changed_sums}" ${name} gpgv "BAD signature")
set(by_stranger [[cp "$1/SHA256SUMS-by-stranger.asc" SHA256SUMS.asc]])
download(a-signature-by-a-key-not-in-KEYS "${by_stranger}" ${name} gpgv "No public key")
set(no_key [[sed '/^-----BEGIN PGP PUBLIC KEY BLOCK-----$/,$d' KEYS >keys && mv keys KEYS]])
download(a-KEYS-that-holds-no-key "${no_key}" ${name} "gpg " "no valid OpenPGP data found")

file(REMOVE_RECURSE ${work})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
