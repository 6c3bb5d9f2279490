# The download check of documents.cmake: the README's block of commands that
# runs gpgv, each line run by sh as a user runs it, in a folder like a
# release's. A key made for the test signs it, in a home of the test's own;
# the commands run with another, empty home, which they must leave empty.
skip_unless(gpg "gpg is not installed")
skip_unless(gpgv "gpgv is not installed")
skip_unless(gpg_agent "gpg-agent, which gpg makes and uses keys with, is not installed")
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

# A short folder of the temporary folder's, since gpg-agent's sockets may be
# made in a key's home, and a socket's path is short.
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

# Makes a key, in the new home `home`, for the address `address`.
function(make_key home address)
  shell(${work} [[mkdir -m 700 "$1" && GNUPGHOME=$1 "$2" --batch --quiet --passphrase '' \
--quick-generate-key "$3" ed25519 sign 1d]] ${home} ${gpg} "<${address}>")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Signs SHA256SUMS, in its folder, with the key of the home $1, by gpg $2.
set(signing [[GNUPGHOME=$1 "$2" --batch --yes --armor --detach-sign SHA256SUMS]])

make_key(${work}/signer signer@liikuja.invalid)
make_key(${work}/stranger stranger@liikuja.invalid)
set(release ${work}/release)
set(name liikuja-${version}-linux-armv5te.tar.gz)
file(WRITE ${release}/liikuja-${version}.tar.gz "the sources\n")
file(WRITE ${release}/${name} "the program\n")
file(WRITE ${release}/liikuja_${version}-1_armhf.deb "the package\n")
shell(${release} "sha256sum -- liikuja* >SHA256SUMS")
shell(${release} "${signing}" ${work}/signer ${gpg})
# KEYS as the project's is, its text and then each key's block.
execute_process(COMMAND env GNUPGHOME=${work}/signer ${gpg} --armor --export OUTPUT_VARIABLE block)
file(READ ${keys} text)
file(WRITE ${release}/KEYS "${text}\n${block}")

# Copies the release into the folder of the case `case`, where the script
# `damage` may then change it, and runs the commands there for the file
# `file`; fails unless the first of them that fails, if any, begins with
# `failing` and what they write matches `expected`.
function(download case damage file failing expected)
  set(at ${work}/${case})
  file(COPY ${release}/ DESTINATION ${at})
  if(damage)
    shell(${at} "${damage}" ${work}/stranger ${gpg})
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

if(NOT failures)
  set(changed_sums [[sed 's/^[0-9a-f]/0/' SHA256SUMS >sums && mv sums SHA256SUMS]])
  set(saved "liikuja-${version}-linux-armv5te (1).tar.gz")
  set(renamed "mv ${name} '${saved}'")
  download(a-good-download "" ${name} "" "Good signature.*${name}: OK")
  download(a-changed-file "echo >>${name}" ${name} grep "${name}: FAILED")
  download(a-file-renamed-named-as-saved "${renamed}" "${saved}" grep "no properly formatted")
  download(a-file-renamed-named-as-listed "${renamed}" ${name} grep "${name}: FAILED open or read")
  download(sums-changed-after-signing "${changed_sums}" ${name} gpgv "BAD signature")
  download(a-signature-by-a-key-not-in-KEYS "${signing}" ${name} gpgv "No public key")
endif()

foreach(home signer stranger)
  if(EXISTS ${work}/${home})
    execute_process(COMMAND env GNUPGHOME=${work}/${home} ${gpgconf} --kill gpg-agent)
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
