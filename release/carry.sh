# The repositories' folder that release/publish replaces: the releases it
# holds, proven from their signed lists alone and carried into the new tree;
# the refusal of a folder it did not make, or of pools that it would not
# carry whole, which replacing would lose. Sourced, with bash, with LC_ALL=C.
# shellcheck shell=bash
# shellcheck source=release/pool.sh
. "$(dirname "${BASH_SOURCE[0]}")/pool.sh"

# What release/publish makes at the top of the repositories' folder.
tree_entries=" apt rpm releases liikuja.asc liikuja.repo liikuja.sources "

# Prints the names in the folder $1, each ended by a NUL byte, into the
# file $2, or fails.
list_names() {
    local status=0
    limited "$answer_limit" find "$1" -mindepth 1 -maxdepth 1 -printf '%f\0' >"$2" || status=$?
    ((status == 0)) || fail "the folder $(shown "$1") $(failed_for "$status" "$answer_limit")"
}

# Fails unless the repositories' folder $1 holds at its top only what
# release/publish makes, its names listed in the file $2: the new tree
# replaces it whole, and anything else would be lost with it.
expect_own_entries() {
    local name
    while IFS= read -r -d '' name; do
        [[ $tree_entries == *" $name "* && $name != *" "* ]] || fail "$(shown "$1") holds $(shown "$name")," \
            "which release/publish does not make, and the new tree replacing the folder would lose it: move it" \
            "elsewhere, or name another folder"
    done <"$2"
}

# Proves each release that the repositories' folder $1 holds, by the keyring
# $2, in the folder $3, and puts it into the tree $4, every package from the
# old pools checked against its release's signed list; $5 tells the keyring.
carry_over() {
    local versions=() version n=0
    list_names "$1" "$3/entries"
    # Replacing a folder of other files would lose them: it takes a new or empty one, or one it made.
    if [[ ! -d "$1/releases" || -L "$1/releases" ]]; then
        [[ ! -s "$3/entries" ]] || fail "$(shown "$1") holds no published" \
            "releases (releases/), but other files: name a new or empty folder, or one that release/publish made"
        return 0
    fi
    expect_own_entries "$1" "$3/entries"
    expect_own_pools "$1"
    list_names "$1/releases" "$3/versions"
    mapfile -d '' versions < <(sort -z "$3/versions")
    for version in "${versions[@]}"; do
        [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "$(shown "$1/releases/$version") is no published release:" \
            "releases/ holds a folder for each version, named by it, and nothing else"
        carry_release "$1" "$version" "$2" "$3/old-$((n += 1))" "$4" "$5"
    done
    expect_carried "$1" "$4"
}

# Fails where a folder on the way to a pool of the repositories' folder $1
# is a link, through which the packages would come from elsewhere.
expect_own_pools() {
    local pool path part segments=()
    for pool in "$deb_pool" "$rpm_pool"; do
        IFS=/ read -r -a segments <<<"$pool"
        path=$1
        for part in "${segments[@]}"; do
            path+=/$part
            [[ ! -L "$path" ]] || fail "$(shown "$path") is a link, not a folder of the tree's own: make it" \
                "the folder of the packages it names, or publish into a new folder"
        done
    done
}

# Prints the paths of what the pools of the tree $1 hold but folders, one a line.
pooled_files() {
    local pool
    for pool in "$deb_pool" "$rpm_pool"; do
        [[ ! -d "$1/$pool" ]] || (cd "$1" && find "$pool" ! -type d)
    done | sort
}

# Fails where the pools of the repositories' folder $1 hold what the new
# tree $2 has not carried over, which replacing would lose: a package of a
# version without its releases/<version>/, or one that no release lists.
expect_carried() {
    local path version
    path=$(comm -23 <(pooled_files "$1") <(pooled_files "$2"))
    [[ -n "$path" ]] || return 0
    path=${path%%$'\n'*}
    [[ ${path##*/} =~ ^liikuja[_-]([0-9]+(\.[0-9]+)*)- ]] && version=${BASH_REMATCH[1]} || version=""
    [[ -z "$version" || -d "$1/releases/$version" ]] || fail "$(shown "$1/$path") is of version $version," \
        "but the folder has no releases/$version/, its signed list, and the new tree would lose it: put that" \
        "release's folder back, or remove its packages"
    fail "$(shown "$1/$path") is in no published release's SHA256SUMS as a package of release/targets, and" \
        "the new tree would lose it: remove it, or put back the release that lists it"
}

# Proves the release $2 of the repositories' folder $1 by the keyring $3, in
# the new folder $4, and puts it into the tree $5; $6 tells the keyring.
carry_release() {
    local folder=$1/releases/$2 name names packages=() listed=()
    local -A sums=()
    echo "release $2, published before: its list's signature and every package to prove"
    private_copy "$folder" "$4"
    names=$(printf '%s\n' "${entries[@]#* * }" | sort)
    [[ $names == $'SHA256SUMS\nSHA256SUMS.asc\nliikuja-'"$2.buildinfo" ]] ||
        fail "$(shown "$folder") holds other files than SHA256SUMS, its signature and liikuja-$2.buildinfo"
    check_signature "$4" "$3" "$4.signature" "$6" >/dev/null
    read_sums "$4"
    [[ $(file_sum "$4/liikuja-$2.buildinfo") == "${sums[liikuja-$2.buildinfo]:-}" ]] ||
        fail "$(shown "$folder/liikuja-$2.buildinfo") does not match its checksum in its SHA256SUMS"
    note_dates "$2" "$4" "$4.signature/status"
    # Only those it has of today's targets: an older release lacks a target added since.
    read_packages "$2"
    for name in "${packages[@]}"; do
        [[ -z "${sums[$name]:-}" ]] || pool_package "$2" "$name" "$1/$(pool_of "$name")/$name" "$5"
    done
    keep_release "$4" "$2" "$5"
}
