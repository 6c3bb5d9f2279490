# The proofs of a release's programs, each unpacked and run in a sandbox:
# sourced, with bash, by release/verify-release. Each takes the release's
# folder, a private copy whose files check_sums has proven, and a scratch
# folder of the caller's; their roots are in $roots (release/roots.sh).
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/roots.sh
. "$(dirname "${BASH_SOURCE[0]}")/roots.sh"

# Prints the names of the files of the proven release in $1 that end in $2,
# one a line, in name order.
release_names() {
    local file
    for file in "$1"/*"${2:-}"; do
        [[ ! -f "$file" || ${file##*/} == SHA256SUMS* ]] || echo "${file##*/}"
    done
}

# Prints the one name in the release in $1 that begins with $3 and ends with
# $4, and fails unless there is one; $2 says what it is.
one_named() {
    local name found=()
    while read -r name; do
        [[ $name != "$3"*"$4" ]] || found+=("$name")
    done < <(release_names "$1")
    ((${#found[@]} == 1)) || fail "the release has not one $2, but: ${found[*]:-none}"
    echo "${found[0]}"
}

# Fails unless the program whose output is in the file $1 wrote the ten lines,
# with Windows' line ends or without; $2 says which program that was.
expect_lines() {
    tr -d '\r' <"$1" | cmp -s - "$top/tests/output.txt" ||
        fail "$2 writes other lines than a run should:"$'\n'"$(head -c 2000 "$1")"
    echo "$2 writes the ten lines"
}

# Prints the statically linked qemu-user of the command $1, which a sandbox
# can run with nothing else of the host's, or fails.
static_emulator() {
    local emulator
    emulator=$(command -v "$1-static" || command -v "$1") || fail "no $1 here to run a program with"
    [[ $(LC_ALL=C readelf -lW "$emulator") != *'program interpreter'* ]] ||
        fail "$emulator needs a loader and libraries: install a statically linked one (qemu-user from Debian 13 on)"
    echo "$emulator"
}

# Runs the program $3 of a target, run as $1 says, in a sandbox whose root is
# the folder $2, with no input; its output is the caller's.
start() {
    local emulator
    case $1 in
        native) sandbox "$2" "$3" ;;
        # Mounted over the sandbox's own /dev, where no path of the root leads.
        qemu-*) emulator=$(static_emulator "$1") && sandbox --ro "$emulator" /dev/emulator "$2" /dev/emulator "$3" ;;
        *) fail "release/targets: no way to run a program as $1" ;;
    esac </dev/null
}

# Prints the options that give a sandbox the host's system read-only, for
# programs run from the host.
system_folders() {
    local folder
    for folder in /usr /etc /bin /sbin /lib /lib32 /lib64; do
        [[ ! -e "$folder" ]] || printf '%s\n' --ro "$folder" "$folder"
    done
}

# Unpacks a program, in a sandbox with the host's system, from the archive on
# standard input, which must hold regular files and folders alone, none
# set-id; copies it to /program, and runs the build's check that it needs no
# library. Its status says what is wrong: 3 the archive's other entries, on
# standard error; 4 no program; 5 a library.
unpack_tar='cat >/archive && tar -tvzf /archive >/listing || exit 4
grep -v "^[-d][r-][w-][x-][r-][w-][x-][r-][w-][x-] " /listing >&2 && exit 3
mkdir /unpacked && tar -xzf /archive -C /unpacked --no-same-owner --no-same-permissions || exit 4
set -- /unpacked/liikuja-*/bin/liikuja
[ $# = 1 ] && [ -f "$1" ] && [ ! -L "$1" ] && cp "$1" /program/liikuja && chmod 755 /program/liikuja || exit 4
cmake -Dcheck=libraries -Dformat=ELF -Dreadelf="$(command -v readelf)" -Dlibrary=nothing \
    -Dprogram=/program/liikuja -P /checks/tests/checks/binary.cmake >&2 || exit 5'
# As unpack_tar, for a zip: unzip makes regular files, folders and links
# alone, and what it made is looked through for links and set-id files;
# Wine loads the program, which needs no check of its libraries.
unpack_zip='cat >/archive.zip && mkdir /unpacked && unzip -q /archive.zip -d /unpacked || exit 4
find /unpacked ! -type f ! -type d -o -perm /6000 | grep . >&2 && exit 3
set -- /unpacked/liikuja-*/bin/liikuja.exe
[ $# = 1 ] && [ -f "$1" ] && cp "$1" /program/liikuja.exe || exit 4'

# Unpacks the program of the archive $2 of the release in $1 with the shell
# script $3 (unpack_tar or unpack_zip) into the root $roots/$2, where it runs
# next, with the scratch folder $4; fails naming what is wrong.
unpack_program() {
    local archive=$2 unpacked=$roots/$2.unpacked log=$4/$2.unpacked status=0 folders file
    new_root "$archive.unpacked" checks/tests/checks checks/cmake
    for file in tests/checks/binary.cmake tests/checks/common.cmake cmake/ScriptPolicies.cmake CMakeLists.txt; do
        put_file "$unpacked/checks/$file" <"$top/$file"
    done
    mapfile -t folders < <(system_folders)
    sandbox --limit 60 "${folders[@]}" --rw "$roots/$archive/program" /program "$unpacked" /bin/sh -c "$3" \
        <"$1/$archive" >"$log" 2>&1 || status=$?
    case $status in
        0) return 0 ;;
        3) fail "$archive holds what is not a regular file or folder, or is set-id: $(head -c 300 "$log")" ;;
        5) cat "$log" >&2 && fail "$archive holds a program that needs a shared library or the loader" ;;
        *) cat "$log" >&2 && fail "$archive cannot be unpacked, or holds no program in bin/" ;;
    esac
}

# Unpacks the program of the archive $3 of the release in $1 alone into an
# empty root, with the scratch folder $2, and runs it there as $4 says.
prove_linux_archive() {
    local archive=$3
    new_root "$archive" program
    unpack_program "$1" "$archive" "$unpack_tar" "$2"
    start "$4" "$roots/$archive" /program/liikuja >"$2/$archive.out"
    expect_lines "$2/$archive.out" "$archive"
}

# Runs the program of the zip $3 of the release in $1 under Wine, in a
# sandbox, with the scratch folder $2, with the host's system read-only and
# a prefix of its own.
prove_windows_archive() {
    local archive=$3 out=$2/$3.out settings wine folders
    mapfile -t settings < <(grep -E '^[A-Z_]+=' "$top/cmake/wine.env")
    # As the build finds it: by name, and where Debian keeps Wine's programs out of PATH.
    wine=$(PATH=$PATH:/usr/lib/wine && command -v wine64 || command -v wine) || fail "no Wine here to run $archive with"
    new_root "$archive" program tmp wine
    unpack_program "$1" "$archive" "$unpack_zip" "$2"
    mapfile -t folders < <(system_folders)
    # Wine's notes on setting up its new prefix go to a file, shown if the run fails.
    sandbox "${folders[@]}" "$roots/$archive" /usr/bin/env -i HOME=/wine WINEPREFIX=/wine PATH=/usr/bin:/bin \
        "${settings[@]}" "$wine" /program/liikuja.exe >"$out" 2>"$out.log" </dev/null ||
        { cat "$out.log" >&2; fail "$archive fails under Wine"; }
    expect_lines "$out" "$archive"
}

# Proves the archive of each target of release/targets in the release in $1,
# with the scratch folder $2.
prove_archives() {
    while read_target 3; do
        if [[ ${row[runs]} == wine ]]; then
            prove_windows_archive "$1" "$2" "$(one_named "$1" "archive for ${row[target]}" liikuja- "-${row[target]}.zip")"
        else
            prove_linux_archive "$1" "$2" "$(one_named "$1" "archive for ${row[target]}" liikuja- \
                "-${row[target]}.tar.gz")" "${row[runs]}"
        fi
    done 3< <(targets)
}
