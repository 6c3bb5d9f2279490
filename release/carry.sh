# The repositories' folder that release/publish replaces: the releases it
# holds, proven from their signed lists alone and carried into the new tree;
# and the refusal of a folder it did not make, which replacing would lose.
# Sourced, with bash, with LC_ALL=C.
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
    list_names "$1/releases" "$3/versions"
    mapfile -d '' versions < <(sort -z "$3/versions")
    for version in "${versions[@]}"; do
        [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "$(shown "$1/releases/$version") is no published release:" \
            "releases/ holds a folder for each version, named by it, and nothing else"
        carry_release "$1" "$version" "$2" "$3/old-$((n += 1))" "$4" "$5"
    done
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
