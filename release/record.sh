# What a release is made from and how, for release/make-release and
# release/rebuild-release: its sources, its maker, and the record of its
# build. Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/prerequisites.sh
. "$(dirname "${BASH_SOURCE[0]}")/prerequisites.sh"

# The Debian packages that build a release, one a line: those that change
# its bytes, and so its record names with all they depend on. bsdtar packs
# the zip again, as CPack does but in name order.
build_packages() { role_packages release; target_packages; }
# Those that sign it, which change none of its other bytes.
signing_packages() { role_packages signing; }

# The project's version, as CMakeLists.txt gives it to project().
project_version() {
    sed -n '/^project(/,/)/s/^.* VERSION \([0-9][0-9.]*\).*$/\1/p' "$top/CMakeLists.txt"
}


# Puts the release's sources into the new folder $1: the files of the
# commit, or, outside git, every file here but what git ignores: builds,
# caches and releases.
copy_sources() {
    mkdir -p "$1"
    if in_git; then
        git -C "$top" archive --format=tar HEAD | tar -x -C "$1"
    else
        (cd "$top" && tar -c --exclude=./.git --exclude='./build*' --exclude=./.cache --exclude=./dist \
            --exclude='./.dist-*' .) | tar -x -C "$1"
    fi
}

# Packs the folder $1 into the gzipped tar archive $2, under its own name, as
# the same bytes from any checkout by anyone on any file system: in name
# order, every entry at SOURCE_DATE_EPOCH, owned by 0:0 (by number alone, or
# named root with $3 "root", as CPack names them), and readable by all,
# executable where its owner may execute it.
pack_sources() {
    local owners=(--numeric-owner)
    [[ ${3:-} != root ]] || owners=(--owner=root:0 --group=root:0)
    tar -c -C "$(dirname "$1")" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
        "${owners[@]}" --mode=u=rwX,go=rX "$(basename "$1")" | gzip -9n >"$2"
}

# Makes the source archive $1, liikuja-<version>.tar.gz, of the release's
# sources under liikuja-<version>/, staged beside it for the while.
make_source_archive() {
    copy_sources "${1%.tar.gz}" && pack_sources "${1%.tar.gz}" "$1" && rm -rf "${1%.tar.gz}"
}

# Prints the packages that build_packages names, the essential ones, and all
# they depend on, as installed, one `name (= version)` a line, sorted; a
# package of another architecture than this system's is named with it.
installed_build_packages() {
    local roots native needed installed
    native=$(dpkg --print-architecture)
    mapfile -t roots < <(build_packages
        dpkg-query -W -f='${db:Status-Abbrev} ${Essential} ${Package}\n' | awk '$1 == "ii" && $2 == "yes" { print $3 }')
    needed=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances "${roots[@]}") || fail "apt-cache cannot name what ${roots[*]} depend on"
    installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Architecture} ${Version}\n') ||
        fail "dpkg-query cannot list the installed packages"
    # Joined with what dpkg has installed: a name that apt gives and dpkg has
    # not, as a virtual package's, is left out rather than ending the list.
    awk -v native="$native" 'FNR == NR { needed[$1]; next }
        $1 == "ii" && ($2 in needed || $2 ":" $3 in needed) {
            print $2 ($3 == native || $3 == "all" ? "" : ":" $3) " (= " $4 ")" }' \
        <(grep -v '^[ <]' <<<"$needed") - <<<"$installed" | LC_ALL=C sort -u
}

# The variables that a release is made with, as its record names them.
record_variables() { printf '%s\n' DEBEMAIL DEBFULLNAME SOURCE_DATE_EPOCH; }

# Prints a deb822 field $1 whose value is the lines on standard input, each
# indented by a space, with the separator $2 after all but the last.
multiline_field() {
    echo "$1:"
    sed "\$!s/\$/$2/; s/^/ /"
}

# Writes the record of the release in the folder $1, of version $2, into
# the file $3, in the format of Debian's .buildinfo files (deb-buildinfo(5)):
# what it is, every file's checksums, the packages it was built with, and the
# environment it was built in. Nothing in it tells one maker from another
# that has the same packages: no path, no host, no time but SOURCE_DATE_EPOCH.
write_record() {
    local dist=$1 version=$2 files sum architectures
    files=$(cd "$dist" && ls -- liikuja*)
    architectures=$(cd "$dist" && ls -- *.deb | sed 's/.*_\(.*\)\.deb$/\1/' | LC_ALL=C sort -u | tr '\n' ' ')
    {
        printf '%s\n' "Format: 1.0" "Source: liikuja" "Binary: liikuja" "Architecture: source ${architectures% }" \
            "Version: $version"
        for sum in Md5 Sha1 Sha256; do
            (cd "$dist" && for file in $files; do
                printf '%s %s %s\n' "$("${sum,,}sum" <"$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "$file"
            done) | multiline_field "Checksums-$sum" ""
        done
        echo "Build-Origin: $(sed -n 's/^Vendor: //p' /etc/dpkg/origins/default)"
        echo "Build-Architecture: $(dpkg --print-architecture)"
        installed_build_packages | multiline_field Installed-Build-Depends ,
        record_variables | while read -r variable; do
            value=${!variable//\\/\\\\}
            printf '%s="%s"\n' "$variable" "${value//\"/\\\"}"
        done | multiline_field Environment ""
    } >"$3"
}

# Prints the value of the field $1 in the record $2, one line a line of it.
record_field() {
    awk -v field="$1:" '$1 == field { found = 1; sub(/^[^:]*: ?/, ""); if ($0 != "") print; next }
        found && /^ / { sub(/^ /, ""); print; next } { found = 0 }' "$2"
}

# Prints the environment that the record $1 names, one NAME=VALUE a line, as
# write_record escaped it; fails on a line not so written, on a variable that
# a release is not made with, and where one that it is made with is missing.
record_environment() {
    local line name value variable named=" " empty=""
    while IFS= read -r line; do
        [[ $line =~ ^[[:upper:]_]+=\"(.*)\"$ ]] || fail "$1 has a line in its Environment field that is no NAME=\"value\": $line"
        name=${line%%=*} value=${BASH_REMATCH[1]}
        value=${value//\\\"/\"} && value=${value//\\\\/\\}
        # Not piped: grep -q ends at the first match, and a writer cut off then fails the pipe.
        grep -qxF -- "$name" <<<"$(record_variables)" || fail "$1 names $name, which a release is not made with"
        echo "$name=$value"
        named+="$name "
    done < <(record_field Environment "$1")
    [[ $named != " " ]] || empty=", which is empty"
    for variable in $(record_variables); do
        [[ $named == *" $variable "* ]] || fail "$1 names no $variable in its Environment field$empty"
    done
}
