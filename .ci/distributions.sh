# CI's distributions stage: the source archive built as Debian and Fedora
# build it, with their own tools and a packaging of their own, in
# .ci/packaging, never in the top folder; sourced by .ci/run from the top of
# the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/builds.sh
. .ci/builds.sh

packager=packager
packager_home=/home/$packager

# Runs the command $@ as the packager, in a clean environment: no DEBEMAIL
# and no DEBFULLNAME, as on a packager's machine or a build daemon.
as_packager() {
    runuser -u "$packager" -- env -i HOME="$packager_home" PATH=/usr/bin:/bin "$@"
}

# Puts the minimal debian/ of a packager into the unpacked sources $1, of
# version $2: debhelper's cmake build system from .ci/packaging/debian, and
# what a packager's tools write for each version: the changelog's entry, and
# the license in Debian's copyright.
write_debian() {
    cp -r .ci/packaging/debian "$1/debian"
    printf '%s\n' "liikuja ($2-1) unstable; urgency=medium" "" "  * Packaged." "" \
        " -- A Packager <packager@liikuja.invalid>  $(date -R -d "@$SOURCE_DATE_EPOCH")" >"$1/debian/changelog"
    { printf '%s\n' "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "" "Files: *" \
        "Copyright: $(sed -n 's/^Copyright (c) //p' "$1/LICENSE")" "License: Expat"
        sed -n '/^Permission/,$s/^$/./; /^Permission/,$s/^/ /p' "$1/LICENSE"; } >"$1/debian/copyright"
}

# Fails unless the build whose log is the file $1 ran its tests, and all passed.
ran_tests() { grep -m 1 '^100% tests passed, 0 tests failed out of [1-9]' "$1" || fail "the build ran no test"; }

# Fails unless the build whose log is the file $1 shows the fortified-sources
# test $2 (Passed, or Skipped where the flags ask for none).
fortified_test() {
    grep -E -m 1 "Test +#[0-9]+: Binary\.ChecksCopiesIntoBuffersOfKnownSize [.*]* *$2 " "$1" ||
        fail "the fortified-sources test is not ${2,,} in the build"
}

# Fails if lintian, run by the packager on the Debian build whose changes
# file is $1, finds the license or a changelog held twice; shows all it finds.
lint_debian() {
    local tags status=0
    heading "lintian $(version lintian) on the packages of Debian's default flags, as their packager runs it"
    tags=$(as_packager lintian --display-info "$1" 2>&1) || status=$?
    echo "$tags"
    ((status == 0 || status == 2)) || fail "lintian could not check $1"
    ! grep -E ': (extra-license-file|duplicate-changelog-files)( |$)' <<<"$tags" >/dev/null ||
        fail "lintian finds the license or a changelog twice in the Debian package"
}

# Fails unless the command $2... leaves the packager's home as it was but for
# the folder $1, where it builds.
leaves_home_alone() {
    local before
    before=$(find "$packager_home" -path "$1" -prune -o -print | sort)
    "${@:2}" || return
    [[ "$(find "$packager_home" -path "$1" -prune -o -print | sort)" == "$before" ]] ||
        fail "the build wrote into the packager's home:"$'\n'"$(diff <(echo "$before") \
            <(find "$packager_home" -path "$1" -prune -o -print | sort))"
}

# Builds the source archive $1, of version $2, as a Debian package called $3,
# with the variables NAME=VALUE $5... (DEB_BUILD_OPTIONS and the like), in
# which the fortified-sources test must be $4; and has blhc read the build's log.
debian_build() {
    local folder=$packager_home/debian-$3 settings=${*:5}
    [[ -n "$settings" ]] || settings="Debian's default flags"
    heading "The source archive built as Debian does, by $packager: debhelper $(version debhelper)'s cmake" \
        "build system, $settings, its tests run, blhc $(version blhc) on its log"
    rm -rf "$folder" && mkdir "$folder" && tar -xzf "$1" -C "$folder" && write_debian "$folder/liikuja-$2" "$2"
    chown -R "$packager:" "$folder"
    leaves_home_alone "$folder" as_packager sh -c 'cd "$1" && shift && env "$@" dpkg-buildpackage -b -us -uc \
        >../build.log 2>&1' sh "$folder/liikuja-$2" "${@:5}" ||
        { cat "$folder/build.log"; fail "the Debian build failed"; }
    ran_tests "$folder/build.log"
    fortified_test "$folder/build.log" "$4"
    ls "$folder"/*.deb
    as_packager blhc "$folder/build.log" || fail "blhc finds fault with the build"
}

# Builds the source archive $1, of version $2, with rpmbuild from
# instructions of Fedora's kind, .ci/packaging/rpm-instructions, and fails unless
# it makes the debug source package.
rpm_build() {
    local folder=$packager_home/rpmbuild
    heading "The source archive built as Fedora does, by $packager: rpmbuild $(version rpm), as %cmake," \
        "with Fedora's link-time optimisation, its tests, its license file and Fedora's debug source package"
    rm -rf "$folder" && as_packager mkdir -p "$folder/SOURCES"
    cp "$1" "$folder/SOURCES/" && chown "$packager:" "$folder/SOURCES/${1##*/}"
    cp .ci/packaging/rpm-instructions "$folder/liikuja-instructions" && chown "$packager:" "$folder/liikuja-instructions"
    leaves_home_alone "$folder" as_packager rpmbuild -bb --nodeps --define "upstream_version $2" "$folder/liikuja-instructions" \
        >"$folder/build.log" 2>&1 || { cat "$folder/build.log"; fail "the rpm build failed"; }
    ran_tests "$folder/build.log"
    fortified_test "$folder/build.log" Passed
    rpm -qpL "$folder/RPMS/"*/"liikuja-$2-1."*.rpm 2>/dev/null | grep -x /usr/share/licenses/liikuja/LICENSE ||
        fail "the rpm package marks no LICENSE as its license file"
    compgen -G "$folder/RPMS/*/liikuja-debugsource-$2-1.*.rpm" ||
        fail "the rpm build made no debug source package"
    rpm -qlp "$folder"/RPMS/*/liikuja-debugsource-*.rpm 2>/dev/null | grep -F liikuja.cpp ||
        fail "the debug source package holds no liikuja.cpp"
}

distributions() {
    id "$packager" >/dev/null 2>&1 || useradd --create-home "$packager"
    local version sources
    version=$(project_version)
    sources=$(mktemp -d /tmp/liikuja-sources.XXXXXXXX)
    remove_at_exit "$sources"
    # The commit's files, under liikuja-<version>/, as the release's source archive holds them.
    git archive --format=tar.gz --prefix="liikuja-$version/" HEAD >"$sources/liikuja-$version.tar.gz"
    chmod -R a+rX "$sources"
    debian_build "$sources/liikuja-$version.tar.gz" "$version" default Passed
    # The same files whatever the flags.
    lint_debian "$packager_home/debian-default/liikuja_${version}-1_$(dpkg --print-architecture).changes"
    debian_build "$sources/liikuja-$version.tar.gz" "$version" noopt Skipped DEB_BUILD_OPTIONS=noopt
    # As Ubuntu builds by default.
    debian_build "$sources/liikuja-$version.tar.gz" "$version" lto Passed DEB_BUILD_MAINT_OPTIONS=optimize=+lto
    rpm_build "$sources/liikuja-$version.tar.gz" "$version"
}
