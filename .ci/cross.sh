# CI's cross-builds, for other systems and processors, sourced by .ci/run
# from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/packages.sh
. .ci/packages.sh
# shellcheck source=.ci/builds.sh
. .ci/builds.sh
# shellcheck source=.ci/jobs.sh
. .ci/jobs.sh

# The Windows builds, cross-built with MinGW-w64, each by its preset, Debian's
# compiler package, the C runtime's name, the package of its MinGW-w64
# headers and libraries, and the compiler's command.
windows_msvcrt=(mingw g++-mingw-w64-x86-64-posix msvcrt mingw-w64-x86-64-dev x86_64-w64-mingw32-g++-posix)
windows_ucrt=(mingw-ucrt g++-mingw-w64-ucrt64 UCRT mingw-w64-ucrt64-dev x86_64-w64-mingw32ucrt-g++)
# Builds and checks the Windows build of those in $@.
windows_build() {
    local preset=$1 compiler=$2 runtime=$3 runtime_package=$4 command=$5 about
    about="Windows with $runtime, cross-built: MinGW-w64 g++ $(version "$compiler"), $runtime from"
    about+=" MinGW-w64 $(version "$runtime_package"), Wine $(version wine64), GoogleTest $(version googletest)"
    # Three times over, so that a start of Wine that fails now and then shows.
    preset "$preset" "$about from source, three times" --repeat until-fail:3
    reproducible liikuja.exe --preset "$preset"
    heading "clang-tidy $(clang_tidy_version), Windows: every source of ours" \
        "that the $preset build compiles, Windows-only code included, with its headers"
    tidy "build-$preset" "$command"
}
windows() { windows_build "${windows_msvcrt[@]}"; }
windows-ucrt() { windows_build "${windows_ucrt[@]}"; }

# Builds the row $1 of release/targets through the cross preset, in build-$1,
# and runs its tests as the test presets run theirs, with the arguments from
# $3 on; $2 says what the build is.
cross_preset() {
    heading "Preset cross: $2, every label"
    cmake --preset cross -B "build-$1" -DLIIKUJA_TARGET="$1"
    cmake --build "build-$1"
    ctest --test-dir "build-$1" --output-on-failure --no-tests=error --parallel "$(nproc)" "${@:3}"
}

# Builds the row $1 through the cross preset, sharing the machine's cores
# with three others, and runs its tests twice over.
cross_row() {
    local target triplet debian runs about
    read -r target triplet debian runs < <(release/tables targets target triplet debian runs |
        awk -v target="$1" '$1 == target')
    [[ -n "$target" ]] || fail "release/targets has no row $1"
    local -x CMAKE_BUILD_PARALLEL_LEVEL=$(($(nproc) / 4 + 1))
    about="$target, cross-built: $triplet-g++ $("$triplet-g++" -dumpfullversion),"
    about+=" glibc $(version "libc6-dev-$debian-cross"), GoogleTest $(version googletest) from source,"
    [[ $runs == native ]] && about+=" every test natively, through its own loader" ||
        about+=" every test under $("$runs" --version | sed -n 1p)"
    cross_preset "$target" "$about, twice" --repeat until-fail:2
}

# The Linux rows of release/targets that are cross-built, one target a line;
# and the Debian packages that build them, with the cross role's.
cross_rows() { release/tables targets target triplet | awk '$1 ~ /^linux-/ && $2 != "-" { print $1 }'; }
cross_packages() {
    role_packages cross
    release/tables targets target triplet packages | awk '$1 ~ /^linux-/ && $2 != "-" { gsub(",", "\n", $3); print $3 }'
}

# Every Linux row of release/targets that is cross-built, each through the
# cross preset, twice over, so that a flake of the emulator shows; four at a
# time, since each build waits mostly on one compile; the others stopped as
# soon as one fails. Without qemu-user's recommended binfmt handler: the
# machine stays unable to exec a foreign program, so the process tests prove
# they go through the emulator.
architectures() {
    local logs rows target
    logs=$(mktemp -d)
    remove_at_exit "$logs"
    call_at_exit stop_jobs
    mapfile -t rows < <(cross_rows)
    run_jobs 4 "$logs" cross_row -- "${rows[@]}" >/dev/null
    for target in "${rows[@]}"; do cat "$logs/$target.log"; done
}
