# The proofs of a release's packages, sourced by release/verify-release, in
# whose folder `dist` they are, with the scratch folder `work`.
# shellcheck shell=bash disable=SC2154

# Where the packages put the manual page: the install's place for it under
# /usr, as a pattern, compressed or not.
page='/usr/share/man/man1/liikuja\.1'

# Fails unless the release has one Debian and one rpm package for each target
# that release/targets gives them.
check_packages() {
    while read_target; do
        [[ ${row[debian]} == - ]] || one_of "liikuja_*_${row[debian]}.deb" "Debian package for ${row[target]}" >/dev/null
        [[ ${row[rpm]} == - ]] || one_of "liikuja-*.${row[rpm]}.rpm" "rpm package for ${row[target]}" >/dev/null
    done < <(targets)
}

# Fails naming the first package that holds no manual page for the program.
check_pages() {
    local package
    for package in "$dist"/*.deb; do
        dpkg-deb --contents "$package" | grep " \.$page" >/dev/null ||
            fail "${package##*/} holds no manual page"
    done
    for package in "$dist"/*.rpm; do
        rpm -qlp "$package" 2>/dev/null | grep "^$page" >/dev/null ||
            fail "${package##*/} holds no manual page"
    done
}

# Fails unless none of the files in the list $2 is left in the root $1 once
# the package $3 is removed.
expect_removed() {
    local file
    while read -r file; do
        [[ -d "$1$file" || ! -e "$1$file" ]] || fail "$3 leaves $file when removed"
    done <"$2"
    echo "removing it leaves none of its files"
}

# How a program of the package $1, whose architecture is $3 in the table's
# column named $2, is run.
package_runs() {
    local runs
    runs=$(runs_where "$2" "$3")
    [[ -n "$runs" ]] || fail "${1##*/}: release/targets names no target of the $2 architecture $3"
    echo "$runs"
}

# Installs the Debian packages in one fresh root and uses each as a user would.
prove_debian_packages() {
    local suite package architecture runs root=$work/debian
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    stage "The Debian packages, each installed with dpkg -i in a fresh $suite root, then purged"
    fresh_root "$suite" "$root" man-db || fail "the mirror has no $suite to make a root of"
    for package in "$dist"/*.deb; do
        architecture=$(dpkg-deb --field "$package" Architecture)
        runs=$(package_runs "$package" debian "$architecture")
        cp "$package" "$root/tmp/package.deb"
        [[ $architecture == "$(enter_root "$root" dpkg --print-architecture)" ]] ||
            enter_root "$root" dpkg --add-architecture "$architecture"
        enter_root "$root" sh -c 'dpkg -i /tmp/package.deb >/dev/null && man -w liikuja >/dev/null &&
            man liikuja 2>/dev/null | grep -q "^NAME"' || fail "${package##*/} installs no manual page that man finds"
        start "$runs" "$root/usr/bin/liikuja" "$root" "$root/tmp/out"
        expect_lines "$root/tmp/out" "${package##*/}, installed,"
        enter_root "$root" dpkg --listfiles liikuja >"$work/files"
        enter_root "$root" dpkg --purge liikuja >/dev/null
        expect_removed "$root" "$work/files" "${package##*/}"
    done
}

# Installs each rpm package with rpm into an empty folder of its own, and
# uses it as a user would.
prove_rpm_packages() {
    local package architecture runs root rpm install
    stage "The rpm packages, each installed with rpm -i into an empty folder, then erased"
    for package in "$dist"/*.rpm; do
        architecture=$(rpm -qp --queryformat '%{ARCH}' "$package" 2>/dev/null)
        runs=$(package_runs "$package" rpm "$architecture")
        root=$work/${package##*/}
        rpm=(rpm --root "$root" --dbpath /var/lib/rpm)
        # A program for another processor runs here natively or under qemu-user.
        install=(--install --ignorearch)
        mkdir -p "$root"
        "${rpm[@]}" --initdb
        # Its notes on installing with Debian 12's rpm, or into a root without
        # private mounts for scripts, which the packages have none of, are left out.
        "${rpm[@]}" "${install[@]}" "$package" 2>&1 | grep -v 'Alien\|what you are doing\|private mounts' >&2 || true
        "${rpm[@]}" --query --list liikuja >"$work/files" || fail "${package##*/} does not install"
        grep -q "^$page" "$work/files" || fail "${package##*/} installs no manual page"
        start "$runs" "$root/usr/bin/liikuja" "$root" "$root/out"
        expect_lines "$root/out" "${package##*/}, installed,"
        "${rpm[@]}" --erase liikuja 2>&1 | grep -v 'Alien\|what you are doing\|private mounts' >&2 || true
        expect_removed "$root" "$work/files" "${package##*/}"
    done
}
