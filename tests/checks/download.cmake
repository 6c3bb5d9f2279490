# The download check of documents.cmake: the README's block of commands that
# runs gpgv, each line run by sh as a user runs it, in a folder like a
# release's, with an empty home, which they must leave empty. The release is
# the fixture's, signed once by a key made for the test; none is made here,
# since gpg would need gpg-agent, whose socket a long path keeps it from
# making. The fixture was made in a throwaway GNUPGHOME for each key, with
# gpg's time fixed so that no clock sees it as made in the future:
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

# The commands: the lines of the block that runs gpgv.
file(STRINGS ${document} lines)
set(block OFF)
set(commands "")
foreach(line IN LISTS lines)
  if(line MATCHES "^```")
    if(block AND shown MATCHES "(^|;)gpgv ")
      set(commands "${shown}")
      break()
    endif()
    if(block)
      set(block OFF)
    else()
      set(block ON)
      set(shown "")
    endif()
  elseif(block)
    list(APPEND shown "${line}")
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
# KEYS as the project's is, its text and then each key's block.
file(READ ${keys} text)
file(READ ${fixture}/signer.asc block)
file(WRITE ${release}/KEYS "${text}\n${block}")

# Copies the release into the folder of the case `case`, where the script
# `damage`, given the fixture's folder as $1, may then change it, and runs
# the commands there for the file `file`; fails unless the first of them that
# fails, if any, begins with `failing` and what they write matches `expected`.
function(download case damage file failing expected)
  set(at ${work}/${case})
  file(COPY ${release}/ DESTINATION ${at})
  if(damage)
    shell(${at} "${damage}" ${fixture})
  endif()
  set(home ${work}/home-${case})
  shell(${work} [[mkdir -m 700 "$1"]] ${home})
  set(written "")
  set(failed "")
  foreach(command IN LISTS commands)
    string(REPLACE "FILE" "${file}" command "${command}")
    execute_process(COMMAND env LC_ALL=C HOME=${home} GNUPGHOME=${home} sh -c "${command}"
                    WORKING_DIRECTORY ${at} RESULT_VARIABLE status OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    string(APPEND written "$ ${command}\n${output}")
    if(NOT status EQUAL 0 AND NOT failed)
      set(failed "${command}")
    endif()
  endforeach()
  file(GLOB left RELATIVE ${home} ${home}/*)
  set(problem "")
  if(left)
    set(problem "they left ${left} in the user's home")
  elseif(failing AND NOT failed MATCHES "^${failing}")
    set(problem "they did not fail at ${failing}")
  elseif(NOT failing AND failed)
    set(problem "${failed} failed")
  elseif(NOT written MATCHES "${expected}")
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
download(a-good-download "" ${name} "" "Good signature.*${name}: OK")
download(a-changed-file "echo >>${name}" ${name} grep "${name}: FAILED")
download(a-file-renamed-named-as-saved "${renamed}" "${saved}" grep "no properly formatted")
download(a-file-renamed-named-as-listed "${renamed}" ${name} grep "${name}: FAILED open or read")
download(sums-changed-after-signing "${changed_sums}" ${name} gpgv "BAD signature")
set(by_stranger [[cp "$1/SHA256SUMS-by-stranger.asc" SHA256SUMS.asc]])
download(a-signature-by-a-key-not-in-KEYS "${by_stranger}" ${name} gpgv "No public key")

file(REMOVE_RECURSE ${work})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
