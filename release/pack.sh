# How release/make-release builds and packs each target, the same bytes on
# any file system: sourced, with bash.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/record.sh
. "$(dirname "${BASH_SOURCE[0]}")/record.sh"

# Prints the files of version $1 that the target of `row` gives, one a line:
# its archive, a zip for Windows, and its Debian and rpm packages where the
# table names their architectures.
target_files() {
    local version=$1 extension=.tar.gz
    [[ ${row[target]} != windows-* ]] || extension=.zip
    echo "liikuja-$version-${row[target]}$extension"
    [[ ${row[debian]} == - ]] || echo "liikuja_$version-1_${row[debian]}.deb"
    [[ ${row[rpm]} == - ]] || echo "liikuja-$version-1.${row[rpm]}.rpm"
}

# Fails unless the files named liikuja* in the folder $1 are just those
# named on standard input, naming those missing and those beside; $2 says
# what made them.
expect_files() {
    local expected made missing extra
    mapfile -t expected < <(LC_ALL=C sort)
    mapfile -t made < <(find "$1" -maxdepth 1 -type f -name 'liikuja*' -printf '%f\n' | LC_ALL=C sort)
    mapfile -t missing < <(comm -23 <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${made[@]}") | grep .)
    mapfile -t extra < <(comm -13 <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${made[@]}") | grep .)
    ((${#missing[@]} == 0)) || fail "$2 made no ${missing[*]}, which release/targets says the release gives"
    ((${#extra[@]} == 0)) || fail "$2 made ${extra[*]} too, which release/targets does not name"
}

# Counts the installed size of the Debian package unpacked in $1 as
# dpkg-gencontrol does, from the files alone and not the file system that
# holds them: each regular file and link in KiB, rounded up, and every
# other entry, a folder, as one.
installed_size() {
    find "$1" -path "$1/DEBIAN" -prune -o -printf '%y %s\n' |
        awk '{ size += $1 == "f" || $1 == "l" ? int(($2 + 1023) / 1024) : 1 } END { print size }'
}

# Packs the archive or package $1, as cpack made it, again into $2, with
# the same files, modes and times, but nothing that follows the file system
# it was made on: the entries, their folder's first, in name order, owned by
# root, as the source archive's are packed; and for a Debian
# package, its installed size counted from the files. An rpm package is
# copied, since rpm sorts its files and counts their sizes itself.
repack() {
    local unpacked=$1.unpacked
    [[ -f "$1" ]] || fail "cpack made no ${1##*/}"
    mkdir "$unpacked"
    case $1 in
        *.tar.gz)
            tar -xzf "$1" -C "$unpacked"
            pack_sources "$unpacked/$(basename "$1" .tar.gz)" "$2" root
            ;;
        *.zip)
            bsdtar -xf "$1" -C "$unpacked"
            pack_sources "$unpacked/$(basename "$1" .zip)" "$unpacked/sorted.tar.gz" root
            # Its entries as the tar archive has them, and no time but the
            # file's (bsdtar would add the unpacked files' others); the zip's
            # local times in UTC, as cpack's.
            TZ=UTC0 bsdtar -c --format=zip -f "$2" "@$unpacked/sorted.tar.gz"
            ;;
        *.deb)
            dpkg-deb --raw-extract "$1" "$unpacked/package"
            sed -i "s/^Installed-Size: .*/Installed-Size: $(installed_size "$unpacked/package")/" \
                "$unpacked/package/DEBIAN/control"
            dpkg-deb --root-owner-group -Zgzip --build "$unpacked/package" "$2" >/dev/null
            ;;
        *) cp "$1" "$2" ;;
    esac
    rm -rf "$unpacked"
}

# Builds the target $5 with its cross compilers (- for this system's own)
# from the sources of version $4 in $1, in a fresh folder of $2, packs it as
# cpack does by default for that build, and puts each file that the table
# says it gives into $3, packed again.
pack_target() {
    target_row "$5"
    local sources=$1 release=$3 version=$4 target=${row[target]} triplet=${row[triplet]} options=() file
    local build=$2/$target
    [[ "$triplet" == - ]] || options+=(-DCMAKE_TOOLCHAIN_FILE="$sources/cmake/debian-target.cmake"
        -DLIIKUJA_TARGET="$target")
    # The packages name who made them, which a release must not leave out.
    cmake -S "$sources" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLIIKUJA_STATIC_RUNTIME=ON \
        -DLIIKUJA_REQUIRE_PACKAGER=ON -DLIIKUJA_REPRODUCIBLE_PATHS=ON -DBUILD_TESTING=OFF "${options[@]}" >/dev/null
    cmake --build "$build" >/dev/null
    # A zip records local times, and a Debian package the modes its parts are made with.
    umask 022
    (cd "$build" && TZ=UTC0 cpack -B "$build/packages" >/dev/null)
    target_files "$version" | expect_files "$build/packages" "cpack, for $target,"
    for file in $(target_files "$version"); do
        repack "$build/packages/$file" "$release/$file"
    done
}
