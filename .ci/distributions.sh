# CI's distributions stage: the source archive built as Debian and Fedora
# build it, with their own tools and a packaging of their own that is made
# here, never shipped; sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash disable=SC2154

packager=packager
packager_home=/home/$packager

# Runs the command $@ as the packager, in a clean environment: no DEBEMAIL
# and no DEBFULLNAME, as on a packager's machine or a build daemon.
as_packager() {
    runuser -u "$packager" -- env -i HOME="$packager_home" PATH=/usr/bin:/bin "$@"
}

# Writes the minimal debian/ of a packager into the unpacked sources $1, of
# version $2: debhelper's cmake build system, the license in Debian's
# copyright, and nothing else of its own.
write_debian() {
    mkdir -p "$1/debian"
    printf '%s\n' "Source: liikuja" "Section: utils" "Priority: optional" \
        "Maintainer: A Packager <packager@liikuja.invalid>" \
        "Build-Depends: debhelper-compat (= 13), cmake, libgtest-dev" "Standards-Version: 4.7.0" \
        "Rules-Requires-Root: no" "" "Package: liikuja" "Architecture: any" \
        'Depends: ${shlibs:Depends}, ${misc:Depends}' "Description: move a point through the plane" \
        " liikuja moves a point ten times by a constant step." >"$1/debian/control"
    printf '%s\n' "liikuja ($2-1) unstable; urgency=medium" "" "  * Packaged." "" \
        " -- A Packager <packager@liikuja.invalid>  $(date -R -d "@$SOURCE_DATE_EPOCH")" >"$1/debian/changelog"
    printf '%s\n' '#!/usr/bin/make -f' '%:' $'\tdh $@ --buildsystem=cmake' >"$1/debian/rules"
    { printf '%s\n' "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "" "Files: *" \
        "Copyright: $(sed -n 's/^Copyright (c) //p' "$1/LICENSE")" "License: Expat"
        sed -n '/^Permission/,$s/^$/./; /^Permission/,$s/^/ /p' "$1/LICENSE"; } >"$1/debian/copyright"
    chmod +x "$1/debian/rules"
}

# Writes the rpm build's instructions for the source archive $1, of version
# $2, into $3: built as Fedora's %cmake, %cmake_install and %ctest build, with
# the link-time optimisation that Fedora's flags ask for and the debug
# information and debug source packages that it makes by default, and the
# documents and license listed as a Fedora packager lists them, in the
# folders named as Fedora names them, with no version.
write_rpm_instructions() {
    printf '%s\n' "%global _debugsource_packages 1" "%global _lto_cflags -flto=auto -ffat-lto-objects" \
        "%global _docdir_fmt %%{NAME}" "Name: liikuja" "Version: $2" "Release: 1" \
        "Summary: Move a point through the plane by a constant step" "License: MIT" "Source0: ${1##*/}" "" \
        "%description" "liikuja moves a point ten times by a constant step." "" \
        "%prep" "%setup -q" "" "%build" \
        'CFLAGS="%{optflags} %{_lto_cflags}" CXXFLAGS="%{optflags} %{_lto_cflags}" \' \
        'LDFLAGS="%{?build_ldflags} %{_lto_cflags}" cmake -S . -B redhat-linux-build \' \
        '  -DCMAKE_INSTALL_PREFIX:PATH=%{_prefix} -DCMAKE_CXX_FLAGS_RELEASE:STRING=-DNDEBUG \' \
        '  -DCMAKE_INSTALL_DO_STRIP:BOOL=OFF -DCMAKE_BUILD_TYPE=Release' \
        'cmake --build redhat-linux-build -j%{_smp_build_ncpus} --verbose' "" \
        "%install" 'DESTDIR=%{buildroot} cmake --install redhat-linux-build' "" \
        "%check" 'ctest --test-dir redhat-linux-build --output-on-failure --force-new-ctest-process' "" \
        "%files" "%license LICENSE" "%doc README.md CHANGELOG.md" "%{_bindir}/liikuja" \
        "%{_mandir}/man1/liikuja.1*" >"$3"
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
    stage "lintian $(version lintian) on the packages of Debian's default flags, as their packager runs it"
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
    stage "The source archive built as Debian does, by $packager: debhelper $(version debhelper)'s cmake" \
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
# instructions of Fedora's kind, and fails unless it makes the debug source
# package.
rpm_build() {
    local folder=$packager_home/rpmbuild
    stage "The source archive built as Fedora does, by $packager: rpmbuild $(version rpm), as %cmake," \
        "with Fedora's link-time optimisation, its tests, its license file and Fedora's debug source package"
    rm -rf "$folder" && as_packager mkdir -p "$folder/SOURCES"
    cp "$1" "$folder/SOURCES/" && chown "$packager:" "$folder/SOURCES/${1##*/}"
    write_rpm_instructions "$1" "$2" "$folder/liikuja.rpmspec" && chown "$packager:" "$folder/liikuja.rpmspec"
    leaves_home_alone "$folder" as_packager rpmbuild -bb --nodeps "$folder/liikuja.rpmspec" \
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
    install_packages cmake make g++ build-essential libgtest-dev debhelper blhc rpm debugedit elfutils lintian rpmlint \
        dpkg-dev file valgrind groff-base mandoc git
    id "$packager" >/dev/null 2>&1 || useradd --create-home "$packager"
    local version sources
    version=$(project_version)
    sources=$(mktemp -d /tmp/liikuja-sources.XXXXXXXX)
    remove_at_exit "$sources"
    make_source_archive "$sources/liikuja-$version.tar.gz"
    chmod -R a+rX "$sources"
    debian_build "$sources/liikuja-$version.tar.gz" "$version" default Passed
    # The same files whatever the flags.
    lint_debian "$packager_home/debian-default/liikuja_${version}-1_$(dpkg --print-architecture).changes"
    debian_build "$sources/liikuja-$version.tar.gz" "$version" noopt Skipped DEB_BUILD_OPTIONS=noopt
    # As Ubuntu builds by default.
    debian_build "$sources/liikuja-$version.tar.gz" "$version" lto Passed DEB_BUILD_MAINT_OPTIONS=optimize=+lto
    rpm_build "$sources/liikuja-$version.tar.gz" "$version"
}
