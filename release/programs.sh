# The proofs of a release's programs, each run in a sandbox: sourced, with
# bash, by release/verify-release. Each takes the
# release's folder, a private copy whose files check_sums has proven, and a
# scratch folder of the caller's, with a folder `roots` that the sandbox's
# ids can reach.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/sandbox.sh
. "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"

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
    emulator=$(command -v "$1-static" "$1" | head -n 1) || fail "no $1 here to run a program with"
    ! LC_ALL=C readelf -lW "$emulator" | grep -q 'program interpreter' ||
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

# Prints the options that give a sandbox the host's system read-only, and
# makes their places in the new root $1, for programs run from the host.
system_folders() {
    local folder
    for folder in /usr /etc /bin /sbin /lib /lib32 /lib64; do
        [[ -e "$folder" ]] || continue
        mkdir -p "$1$folder"
        printf '%s\n' --ro "$folder" "$folder"
    done
}

# Unpacks the program of the archive $3 of the release in $1 alone into an
# empty root below the scratch folder $2, and runs it there as $4 says.
prove_linux_archive() {
    local archive=$3 root=$2/roots/$3 unpacked=$2/unpacked/$3
    mkdir -p "$root" "$unpacked"
    tar -xzf "$1/$archive" -C "$unpacked" --no-same-owner --no-same-permissions &&
        cp "$unpacked"/liikuja-*/bin/liikuja "$root/liikuja" ||
        fail "$archive cannot be unpacked, or holds no bin/liikuja"
    chmod 755 "$root/liikuja"
    # As the build's own check has it; the sandbox would find a missing loader
    # or library too, but say less.
    cmake -Dcheck=libraries -Dformat=ELF -Dreadelf="$(command -v readelf)" -Dlibrary=nothing \
        -Dprogram="$root/liikuja" -P "$top/tests/checks/binary.cmake" >"$unpacked.check" 2>&1 ||
        { cat "$unpacked.check" >&2; fail "$archive holds a program that needs a shared library or the loader"; }
    start "$4" "$root" /liikuja >"$unpacked.out"
    expect_lines "$unpacked.out" "$archive"
}

# Runs the program of the zip $3 of the release in $1 under Wine, in a
# sandbox below the scratch folder $2, with the host's system read-only and
# a prefix of its own. unzip reads the zip's name as a pattern: it gets none.
prove_windows_archive() {
    local archive=$3 root=$2/roots/$3 unpacked=$2/unpacked/$3 settings wine folders
    mapfile -t settings < <(grep -E '^[A-Z_]+=' "$top/cmake/wine.env")
    # As the build finds it: by name, and where Debian keeps Wine's programs out of PATH.
    wine=$(PATH=$PATH:/usr/lib/wine command -v wine64 wine | head -n 1) || fail "no Wine here to run $archive with"
    mkdir -p "$root/program" "$unpacked" && cp "$1/$archive" "$unpacked.zip" && unzip -q "$unpacked.zip" -d "$unpacked" &&
        cp "$unpacked"/liikuja-*/bin/liikuja.exe "$root/program/" ||
        fail "$archive cannot be unpacked, or holds no bin/liikuja.exe"
    mkdir -m 1777 "$root/tmp" && mkdir "$root/wine" && chown "$sandbox_base:$sandbox_base" "$root/wine"
    mapfile -t folders < <(system_folders "$root")
    # Wine's notes on setting up its new prefix go to a file, shown if the run fails.
    sandbox "${folders[@]}" "$root" /usr/bin/env -i HOME=/wine WINEPREFIX=/wine PATH=/usr/bin:/bin \
        "${settings[@]}" "$wine" /program/liikuja.exe >"$unpacked.out" 2>"$unpacked.log" ||
        { cat "$unpacked.log" >&2; fail "$archive fails under Wine"; }
    expect_lines "$unpacked.out" "$archive"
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
