# CI's builds of this checkout, sourced by .ci/run from the top of it.
# shellcheck shell=bash
# shellcheck source=.ci/common.sh
. .ci/common.sh

readme_test='cmake -S . -B build && cmake --build build && (cd build && ctest --output-on-failure --no-tests=error)'

version() { dpkg-query -W -f='${Version}' "$1"; }
system() { (. /etc/os-release && echo "$PRETTY_NAME"); }
cmake_version() { cmake --version | sed -n '1s/.* //p'; }
clang_tidy_version() { clang-tidy --version | sed -n 's/.*LLVM version //p'; }
# find over the checkout, but for its builds and git's own files.
git_free_find() { find . \( -path './build*' -o -path ./.git \) -prune -o "$@"; }
# The project's version, as CMakeLists.txt gives it to project().
project_version() { sed -n '/^project(/,/)/s/^.* VERSION \([0-9][0-9.]*\).*$/\1/p' CMakeLists.txt; }
# Puts the files of the commit (HEAD) into the new folder $1.
copy_commit() { mkdir -p "$1" && git archive --format=tar HEAD | tar -x -C "$1"; }

# Configures, builds and tests the preset $1, described by $2; the rest are ctest's.
preset() {
    heading "Preset $1: $2, every label"
    cmake --preset "$1"
    cmake --build --preset "$1"
    ctest --preset "$1" --parallel "$(nproc)" "${@:3}"
}

# Runs the README's command $1 exactly as written, in a fresh build folder,
# with the C++ compiler $2, and says how many tests ran. Its HOME and TMPDIR
# are empty folders of build-readme, and, as root and for a checkout outside
# them, /tmp and /var/tmp empty file systems of its own, which tmpfile and
# rpmbuild write to whatever TMPDIR says: each must stay empty, since the
# README says that the tests write only into the build folder.
readme() {
    grep -qxF "$1" README.md || fail "README.md no longer gives the command $1"
    heading "The README's command, with $2, HOME and TMPDIR empty: $1"
    rm -rf build build-readme
    mkdir -p build-readme/HOME build-readme/TMPDIR
    local ran left private=() status=0
    [[ $EUID != 0 || $PWD/ == /tmp/* || $PWD/ == /var/tmp/* ]] || private=(unshare -m sh -c 'mount -t tmpfs \
        liikuja /tmp && mount -t tmpfs liikuja /var/tmp && { "$@"; s=$?; find /tmp /var/tmp -mindepth 1 >&3; exit $s; }' sh)
    HOME=$PWD/build-readme/HOME TMPDIR=$PWD/build-readme/TMPDIR CXX=$2 "${private[@]}" bash -c "$1" \
        3>build-readme/system | tee build-readme/output >&2 || status=$?
    ((status == 0)) || fail "the README's command $1 fails, with status $status"
    ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' build-readme/output)
    [[ "$1" != *ctest* ]] || echo "${ran:?no test ran} tests ran"
    left=$(cd build-readme && find HOME TMPDIR -mindepth 1 -maxdepth 1 && cat system)
    [[ -z "$left" ]] || fail "the README's command $1 leaves in HOME, TMPDIR, /tmp or /var/tmp:"$'\n'"$left"
    echo "HOME and TMPDIR are still empty${private:+, and so are /tmp and /var/tmp}"
}
# Fails unless the README's test command, as readme last ran it, ran the
# release tools' own suites, the test `release`, and they passed, rather than
# skipping them for want of pytest: where CI runs it, python3-pytest is
# installed.
release_suites_passed() {
    grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: release \.* +Passed' build-readme/output ||
        fail "the README's test command did not run the release tools' suites (ctest -L release), or they failed"
}

# Builds the program $1 from two copies of the commit at paths with spaces,
# configured with the rest of the arguments, and compares the two. The copies
# stay until the next comparison.
reproducible() {
    local program=$1 copy
    shift
    heading "Reproducible: $program is the same, byte for byte, from two checkouts at paths with spaces"
    rm -rf build-reproducible
    for copy in "build-reproducible/one dir" "build-reproducible/an other/place"; do
        copy_commit "$copy/source"
        cmake -S "$copy/source" -B "$copy/build" -DBUILD_TESTING=OFF -DLIIKUJA_REPRODUCIBLE_PATHS=ON "$@" >/dev/null
        cmake --build "$copy/build" --target liikuja >/dev/null
    done
    cmp build-reproducible/{"one dir","an other/place"}/build/"$program"
    echo "both are $(wc -c <"build-reproducible/one dir/build/$program") bytes, and the same"
}

# Runs clang-tidy, through run-clang-tidy, over every source of ours in the
# compile commands of the build in $1; with a compiler in $2, with the C++
# library headers it uses, which clang does not find by itself for every
# target (MinGW-w64's).
tidy() {
    local headers=() report files
    [[ -z "${2:-}" ]] ||
        mapfile -t headers < <("$2" -xc++ -E -v /dev/null 2>&1 | sed -n 's|^ \(/.*/include/c++.*\)$|-extra-arg=-isystem\1|p')
    report=$(run-clang-tidy -p "$1" -quiet -j "$CMAKE_BUILD_PARALLEL_LEVEL" "${headers[@]}" "^$PWD/" 2>&1) ||
        fail "clang-tidy finds fault:"$'\n'"$report"
    # Each file's command, as run-clang-tidy 14 prints it, and as later ones do after a count.
    files=$(grep -cE '^(\[[^]]*\])* ?clang-tidy(-[0-9]+)? ' <<<"$report") || fail "clang-tidy checked no file"
    echo "no findings in $files files"
}

# Configures the build folder $1 afresh with the rest of the arguments, builds
# it, and runs every test.
build_and_test() {
    local folder=$1
    rm -rf "$folder"
    cmake -B "${@}"
    cmake --build "$folder"
    (cd "$folder" && ctest --parallel "$(nproc)" --output-on-failure --no-tests=error)
}

coverage() {
    # Counts from an earlier run would add to this one's.
    [[ ! -d build-coverage ]] || find build-coverage -name '*.gcda' -delete
    preset coverage "g++ $(g++ -dumpfullversion) with gcov"
    heading "Coverage, gcovr $(version gcovr): what the tests execute of liikuja.cpp, as gcovr.cfg counts it"
    local report=(gcovr) branches=--branches options
    options=$(gcovr --help)
    # Newer gcovr counts a line once for each function it is compiled into,
    # and the tests compile main under another name.
    [[ "$options" != *--merge-lines* ]] || report+=(--merge-lines)
    [[ "$options" != *--txt-metric* ]] || branches=--txt-metric=branch
    "${report[@]}" --txt - build-coverage || fail "a line of liikuja.cpp goes unexecuted"
    "${report[@]}" --txt - "$branches" build-coverage
}

# Ubuntu's and Gentoo's GCC define _FORTIFY_SOURCE themselves when optimising.
predefined_fortify() {
    heading "A g++ that defines _FORTIFY_SOURCE itself when optimising, as Ubuntu's and Gentoo's do:" \
        "the default preset, warnings as errors"
    mkdir -p build-predefining
    printf '%s\n' '#!/bin/sh' 'for word; do case $word in -O0) ;; -O*) exec g++ -D_FORTIFY_SOURCE=2 "$@" ;; esac; done' \
        'exec g++ "$@"' >build-predefining/g++
    chmod +x build-predefining/g++
    build_and_test build-predefined --preset default -DCMAKE_CXX_COMPILER="$PWD/build-predefining/g++"
}

packager_flags() {
    heading "A packager's flags: dpkg-buildflags $(version dpkg-dev) with hardening=+all, warnings as errors"
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    # As Debian's helpers hand them to CMake, which reads no CPPFLAGS itself.
    local CXXFLAGS LDFLAGS
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
    printf 'CXXFLAGS=%s\nLDFLAGS=%s\n' "$CXXFLAGS" "$LDFLAGS"
    export CXXFLAGS LDFLAGS
    build_and_test build-packager -S . -DCMAKE_BUILD_TYPE=None -DLIIKUJA_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    [[ $(grep -F -- "-c $PWD/liikuja.cpp" build-packager/compile_commands.json | grep -o _FORTIFY_SOURCE | wc -l) == 1 ]] ||
        fail "the build sets _FORTIFY_SOURCE over the packager's own"
}

# The native builds of the checks stage, after the tools' own checks.
native_builds() {
    local gxx clangxx
    gxx="g++ $(g++ -dumpfullversion)" clangxx="clang++ $(clang++ -dumpversion)"
    readme "$readme_test" g++
    release_suites_passed
    preset default "$gxx with libstdc++, warnings as errors"
    preset sanitizers "AddressSanitizer and UndefinedBehaviorSanitizer, $gxx"
    preset clang "$clangxx with libstdc++"
    preset static-runtime "$gxx, the program linked with no shared library at all"
    heading "Cost of the static program: callgrind's count for a run, and for bare iostream linked alike in the same test"
    local figures
    figures=$(cd build-static-runtime && ctest -L cost --verbose | sed -n 's/^[0-9]*: \(liikuja: .*\)$/\1/p')
    echo "${figures:?the cost test printed no figures}"
    preset libcxx "$clangxx with LLVM's libc++ $(version libc++-dev), GoogleTest $(version googletest) from source"
    coverage
    predefined_fortify
    (packager_flags)
    reproducible liikuja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # In the first of those checkouts, whose path has a space.
    (cd "build-reproducible/one dir/source" && readme "$readme_test" g++)
    heading "clang-tidy $(clang_tidy_version): every source that the clang build compiles"
    tidy build-clang
}
