# The proofs of a release's packages, each read and installed in a sandbox:
# sourced, with bash, by release/verify-release. Each takes the release's
# folder, a private copy whose files check_sums has proven, and a scratch
# folder of the caller's; their roots are in $roots (release/roots.sh).
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/roots.sh
. "$(dirname "${BASH_SOURCE[0]}")/roots.sh"
# shellcheck source=release/programs.sh
. "$(dirname "${BASH_SOURCE[0]}")/programs.sh"

# Where the packages put the manual page: the install's place for it under
# /usr, as a pattern, compressed or not.
page='/usr/share/man/man1/liikuja\.1'

# Fails unless the release in $1 has one Debian and one rpm package for each
# target that release/targets gives them.
check_packages() {
    while read_target; do
        [[ ${row[debian]} == - ]] ||
            one_named "$1" "Debian package for ${row[target]}" liikuja_ "_${row[debian]}.deb" >/dev/null
        [[ ${row[rpm]} == - ]] || one_named "$1" "rpm package for ${row[target]}" liikuja- ".${row[rpm]}.rpm" >/dev/null
    done < <(targets)
}

# What reads the package /tmp/package in a sandbox with the host's system:
# read_deb fails with status 3, naming them, where the control member holds
# anything but regular files and folders; each prints the architecture, and
# fails with status 5 where the package holds no manual page at $1.
read_deb='dpkg-deb --ctrl-tarfile /tmp/package | tar -tvf - >/tmp/listing || exit 4
grep -v "^[-d][r-][w-][x-][r-][w-][x-][r-][w-][x-] " /tmp/listing >&2 && exit 3
dpkg-deb --field /tmp/package Architecture && dpkg-deb --contents /tmp/package | grep -q " \.$1" || exit 5'
read_rpm='rpm -qp --queryformat "%{ARCH}\n" /tmp/package 2>/dev/null && rpm -qlp /tmp/package 2>/dev/null |
    grep -q "^$1" || exit 5'

# Reads each package of the release in $1 as read_deb and read_rpm do, into
# the file of its name and `.architecture` in the scratch folder $2; fails
# naming the first one that is not right.
check_pages() {
    local package script folders status
    mapfile -t folders < <(system_folders)
    while read -r package; do
        script=$read_deb && [[ $package == *.deb ]] || script=$read_rpm
        new_root "$package.read" tmp
        status=0
        sandbox --limit 60 "${folders[@]}" "$roots/$package.read" /bin/sh -c "cat >/tmp/package && $script" sh \
            "$page" <"$1/$package" >"$2/$package.architecture" 2>"$2/$package.read" || status=$?
        case $status in
            0) ;;
            3) fail "$package has a control member that is not a regular file or folder:" \
                "$(head -c 300 "$2/$package.read")" ;;
            5) fail "$package holds no manual page" ;;
            *) cat "$2/$package.read" >&2 && fail "$package cannot be read" ;;
        esac
    done < <(release_names "$1" .deb && release_names "$1" .rpm)
}

# Fails unless none of the files that the package $3 installed, listed in the
# file $4, is left below $2 in the sandbox whose root is $1, with the sandbox
# options $5..., once the package is removed; the sandbox looks, since the
# root may have links that lead anywhere here.
expect_removed() {
    local left=$4.left
    sandbox "${@:5}" "$1" /bin/sh -c 'while read -r file; do
        [ -d "$1$file" ] || [ ! -e "$1$file" ] || echo "$file"; done' sh "$2" <"$4" >"$left" ||
        fail "the files that $3 leaves cannot be looked for"
    [[ ! -s "$left" ]] || fail "$3 leaves $(head -n 1 "$left") when removed"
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

# Installs the Debian packages of the release in $1 in one fresh root below
# the scratch folder $2, each handed in on standard input, and uses each as a
# user would; the root's own maintainer scripts and the package's run in a
# sandbox.
prove_debian_packages() {
    local suite package architecture runs root=$roots/debian out=$2/debian.out files=$2/debian.files
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    heading "The Debian packages, each installed with dpkg -i in a fresh $suite root, then purged, in a sandbox"
    new_debian_root "$2/mmdebstrap.log" debian "$suite" man-db
    while read -r package; do
        architecture=$(<"$2/$package.architecture")
        runs=$(package_runs "$package" debian "$architecture")
        as_root_of "$root" '[ "$1" = "$(dpkg --print-architecture)" ] || dpkg --add-architecture "$1"
            cat >/root/package.deb && dpkg -i /root/package.deb >/dev/null && rm /root/package.deb &&
            man -w liikuja >/dev/null &&
            man liikuja 2>/dev/null | grep -q "^NAME"' "$architecture" <"$1/$package" ||
            fail "$package installs no manual page that man finds"
        start "$runs" "$root" /usr/bin/liikuja >"$out"
        expect_lines "$out" "$package, installed,"
        as_root_of "$root" 'dpkg --listfiles liikuja' </dev/null >"$files"
        as_root_of "$root" 'dpkg --purge liikuja >/dev/null' </dev/null
        expect_removed "$root" "" "$package" "$files"
    done < <(release_names "$1" .deb)
}

# Installs each rpm package of the release in $1, handed in on standard
# input, with rpm into an empty folder of its own in a sandbox below the
# scratch folder $2 with the host's system read-only, and uses it as a user
# would.
prove_rpm_packages() {
    local package architecture runs root folders out=$2/rpm.out files=$2/rpm.files
    local notes='Alien\|what you are doing\|private mounts'
    heading "The rpm packages, each installed with rpm -i into an empty folder, then erased, in a sandbox"
    while read -r package; do
        architecture=$(<"$2/$package.architecture")
        runs=$(package_runs "$package" rpm "$architecture")
        root=$roots/$package
        new_root "$package" target tmp
        mapfile -t folders < <(system_folders)
        # A program for another processor runs here natively or under qemu-user.
        # Its notes on installing with Debian 12's rpm, or into a root without
        # private mounts for scripts, which the packages have none of, are left out.
        sandbox --capable "${folders[@]}" "$root" /bin/sh -c 'cat >/tmp/package.rpm &&
            rpm --root /target --dbpath /var/lib/rpm --initdb &&
            rpm --root /target --dbpath /var/lib/rpm --install --ignorearch /tmp/package.rpm' \
            <"$1/$package" 2>&1 | { grep -v "$notes" >&2 || true; }
        sandbox "${folders[@]}" "$root" rpm --root /target --dbpath /var/lib/rpm --query --list liikuja \
            </dev/null >"$files" || fail "$package does not install"
        grep -q "^$page" "$files" || fail "$package installs no manual page"
        start "$runs" "$root/target" /usr/bin/liikuja >"$out"
        expect_lines "$out" "$package, installed,"
        sandbox --capable "${folders[@]}" "$root" rpm --root /target --dbpath /var/lib/rpm --erase liikuja \
            </dev/null 2>&1 | { grep -v "$notes" >&2 || true; }
        expect_removed "$root" /target "$package" "$files" "${folders[@]}"
    done < <(release_names "$1" .rpm)
}
