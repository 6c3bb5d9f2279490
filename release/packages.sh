# The proofs of a release's programs and packages, each run in a sandbox:
# sourced by release/verify-release, in whose folder `dist` they are, under
# the names `names`, with the scratch folder `work`.
# shellcheck shell=bash disable=SC2154

# Where the packages put the manual page: the install's place for it under
# /usr, as a pattern, compressed or not.
page='/usr/share/man/man1/liikuja\.1'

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

# Fails unless the release has one Debian and one rpm package for each target
# that release/targets gives them.
check_packages() {
    while read_target; do
        [[ ${row[debian]} == - ]] || one_named "Debian package for ${row[target]}" liikuja_ "_${row[debian]}.deb" >/dev/null
        [[ ${row[rpm]} == - ]] || one_named "rpm package for ${row[target]}" liikuja- ".${row[rpm]}.rpm" >/dev/null
    done < <(targets)
}

# Prints the names of the release's files that end in $1, one a line.
names_ending() {
    local name
    for name in "${names[@]}"; do
        [[ $name != *"$1" ]] || echo "$name"
    done
}

# Fails naming the first package that holds no manual page for the program.
# rpm, like unzip, reads a file's name as a pattern, and so is given none.
check_pages() {
    local package
    while read -r package; do
        dpkg-deb --contents "$dist/$package" | grep " \.$page" >/dev/null || fail "$package holds no manual page"
    done < <(names_ending .deb)
    while read -r package; do
        rpm -qlp - <"$dist/$package" 2>/dev/null | grep "^$page" >/dev/null || fail "$package holds no manual page"
    done < <(names_ending .rpm)
}

# Fails unless none of the files that the package $3 installed, listed in the
# file $4, is left below $2 in the sandbox whose root is $1, with the sandbox
# options $5..., once the package is removed; the sandbox looks, since the
# root may have links that lead anywhere here.
expect_removed() {
    local left
    left=$(sandbox "${@:5}" "$1" /bin/sh -c 'while read -r file; do
        [ -d "$1$file" ] || [ ! -e "$1$file" ] || echo "$file"; done' sh "$2" <"$4") ||
        fail "the files that $3 leaves cannot be looked for"
    [[ -z "$left" ]] || fail "$3 leaves $(head -n 1 <<<"$left") when removed"
    echo "removing it leaves none of its files"
}

# How a program of the package $1, whose architecture is $3 in the table's
# column named $2, is run.
package_runs() {
    local runs
    runs=$(runs_where "$2" "$3")
    [[ -n "$runs" ]] || fail "$1: release/targets names no target of the $2 architecture $3"
    echo "$runs"
}

# Runs the shell command $2 in the sandbox whose root is $1, capable, as that
# system's root, with the rest as its arguments.
as_root_of() {
    sandbox --capable "$1" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -c "$2" sh "${@:3}"
}

# Installs the Debian packages in one fresh root, each handed in on standard
# input, and uses each as a user would; the root's own maintainer scripts and
# the package's run in a sandbox.
prove_debian_packages() {
    local suite package architecture runs root=$work/debian
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    stage "The Debian packages, each installed with dpkg -i in a fresh $suite root, then purged, in a sandbox"
    fresh_root "$suite" "$root" man-db || fail "the mirror has no $suite to make a root of"
    sandbox_own "$root"
    while read -r package; do
        architecture=$(dpkg-deb --field "$dist/$package" Architecture)
        runs=$(package_runs "$package" debian "$architecture")
        as_root_of "$root" '[ "$1" = "$(dpkg --print-architecture)" ] || dpkg --add-architecture "$1"
            cat >/tmp/package.deb && dpkg -i /tmp/package.deb >/dev/null && man -w liikuja >/dev/null &&
            man liikuja 2>/dev/null | grep -q "^NAME"' "$architecture" <"$dist/$package" ||
            fail "$package installs no manual page that man finds"
        start "$runs" "$root" /usr/bin/liikuja >"$work/out"
        expect_lines "$work/out" "$package, installed,"
        as_root_of "$root" 'dpkg --listfiles liikuja' </dev/null >"$work/files"
        as_root_of "$root" 'dpkg --purge liikuja >/dev/null' </dev/null
        expect_removed "$root" "" "$package" "$work/files"
    done < <(names_ending .deb)
}

# Installs each rpm package, handed in on standard input, with rpm into an
# empty folder of its own in a sandbox with the host's system read-only, and
# uses it as a user would.
prove_rpm_packages() {
    local package architecture runs root folders notes='Alien\|what you are doing\|private mounts'
    stage "The rpm packages, each installed with rpm -i into an empty folder, then erased, in a sandbox"
    while read -r package; do
        architecture=$(rpm -qp --queryformat '%{ARCH}' - <"$dist/$package" 2>/dev/null)
        runs=$(package_runs "$package" rpm "$architecture")
        root=$work/roots/$package
        mkdir -p "$root/target" "$root/tmp"
        chown "$sandbox_base:$sandbox_base" "$root/target" "$root/tmp"
        mapfile -t folders < <(system_folders "$root")
        # A program for another processor runs here natively or under qemu-user.
        # Its notes on installing with Debian 12's rpm, or into a root without
        # private mounts for scripts, which the packages have none of, are left out.
        sandbox --capable "${folders[@]}" "$root" /bin/sh -c 'cat >/tmp/package.rpm &&
            rpm --root /target --dbpath /var/lib/rpm --initdb &&
            rpm --root /target --dbpath /var/lib/rpm --install --ignorearch /tmp/package.rpm' \
            <"$dist/$package" 2>&1 | { grep -v "$notes" >&2 || true; }
        sandbox "${folders[@]}" "$root" rpm --root /target --dbpath /var/lib/rpm --query --list liikuja \
            </dev/null >"$work/files" || fail "$package does not install"
        grep -q "^$page" "$work/files" || fail "$package installs no manual page"
        start "$runs" "$root/target" /usr/bin/liikuja >"$work/out"
        expect_lines "$work/out" "$package, installed,"
        sandbox --capable "${folders[@]}" "$root" rpm --root /target --dbpath /var/lib/rpm --erase liikuja \
            </dev/null 2>&1 | { grep -v "$notes" >&2 || true; }
        expect_removed "$root" /target "$package" "$work/files" "${folders[@]}"
    done < <(names_ending .rpm)
}
