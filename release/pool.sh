# The releases that release/publish puts into the repositories, each proven
# before anything of it is taken: the release to publish, and those the
# repositories' folder already holds, from their signed lists alone. Sourced,
# with bash, with LC_ALL=C.
# shellcheck shell=bash
# shellcheck source=release/trust.sh
. "$(dirname "${BASH_SOURCE[0]}")/trust.sh"
# shellcheck source=release/record.sh
. "$(dirname "${BASH_SOURCE[0]}")/record.sh"
# shellcheck source=release/pack.sh
. "$(dirname "${BASH_SOURCE[0]}")/pack.sh"

# Where the packages go in the repositories' tree, by the end of their names.
deb_pool=apt/pool/main/l/liikuja rpm_pool=rpm/packages
# Each published version's SOURCE_DATE_EPOCH, and its signature's time.
declare -A release_epochs=() signature_times=()

# Prints the pool of the package named $1.
pool_of() { if [[ $1 == *.deb ]]; then echo "$deb_pool"; else echo "$rpm_pool"; fi; }
# Prints the Debian and rpm packages of version $1, one a line.
version_packages() { targets | while read_target; do target_files "$1"; done | grep -e '\.deb$' -e '\.rpm$'; }

# Prints the version of the one liikuja-<version>.buildinfo in the proven list
# of names on standard input; fails where it holds none or more.
listed_version() {
    local names
    names=$(grep -E '^liikuja-[0-9]+(\.[0-9]+)*\.buildinfo$') || true
    [[ -n "$names" && $names != *$'\n'* ]] || fail "the release lists not one liikuja-<version>.buildinfo: ${names:-none}"
    names=${names#liikuja-}
    echo "${names%.buildinfo}"
}

# Notes the dates of the proven release of version $1 in the folder $2, whose
# signature's gpgv status lines are in the file $3: its record's
# SOURCE_DATE_EPOCH, and the time its signature was made at.
note_dates() {
    local record=$2/liikuja-$1.buildinfo epoch made
    [[ $(record_field Version "$record") == "$1" ]] || fail "liikuja-$1.buildinfo is the record of another version"
    epoch=$(record_environment "$record" | sed -n 's/^SOURCE_DATE_EPOCH=//p')
    [[ $epoch =~ ^[0-9]{1,12}$ ]] || fail "liikuja-$1.buildinfo gives no time as SOURCE_DATE_EPOCH: $(shown "$epoch")"
    made=$(seconds "$(awk '$1 == "VALIDSIG" { print $4; exit }' "$3")")
    [[ $made != never ]] || fail "gpgv gives no time that the signature of release $1 was made at"
    release_epochs[$1]=$epoch signature_times[$1]=$made
}

# Puts the package $2 of the release of version $1 from the file $3 into the
# pool of the tree $4, and fails unless it matches its checksum in the
# release's SHA256SUMS, read into `sums`. Every copy carries the release's
# time, which the rpm index records.
pool_package() {
    local pool status=0
    pool=$(pool_of "$2")
    [[ -n "${sums[$2]:-}" ]] || fail "the SHA256SUMS of release $1 lists no $2"
    mkdir -p "$4/$pool"
    copy_at_most "$3" "$4/$pool/$2" "$file_limit" "$copy_limit" 2>/dev/null || status=$?
    ((status == 0)) || fail "$(shown "$3") $(failed_for "$status" "$copy_limit")"
    (($(stat -c %s -- "$4/$pool/$2") <= file_limit)) || fail "$(shown "$3") is larger than $file_limit bytes"
    [[ $(file_sum "$4/$pool/$2") == "${sums[$2]}" ]] ||
        fail "$(shown "$3") does not match its checksum in the SHA256SUMS of release $1"
    chmod 644 "$4/$pool/$2"
    touch -d "@${release_epochs[$1]}" "$4/$pool/$2"
}

# Proves the release folder $1 by the keyring $2, in the new folder $3, as
# signed by the key of the fingerprint $5, and puts it into the tree $4: its
# packages into the pools, its signed list and record into releases/<version>/.
# Fails where the tree has that version with another list; the same again is kept.
publish_release() {
    local version listed name
    local -A sums=()
    private_copy "$1" "$3/release"
    check_signature "$3/release" "$2" "$3/signature"
    [[ $signer == "$5" ]] || fail "the release is signed by $signer, not by $5, the key" \
        "that signs the repositories"
    listed=$(check_sums "$3/release")
    version=$(listed_version <<<"$listed")
    if [[ -d "$4/releases/$version" ]]; then
        cmp -s "$3/release/SHA256SUMS" "$4/releases/$version/SHA256SUMS" ||
            fail "version $version is published already, with other files"
        echo "version $version is published already, with the same files"
        return 0
    fi
    note_dates "$version" "$3/release" "$3/signature/status"
    read_sums "$3/release"
    for name in $(version_packages "$version"); do pool_package "$version" "$name" "$3/release/$name" "$4"; done
    keep_release "$3/release" "$version" "$4"
    echo "release $version: its packages in the pools"
}

# Puts the signed list and record of version $2 from the proven folder $1 into the tree $3.
keep_release() {
    mkdir -p "$3/releases/$2"
    cp -- "$1/SHA256SUMS" "$1/SHA256SUMS.asc" "$1/liikuja-$2.buildinfo" "$3/releases/$2/"
    chmod 644 "$3/releases/$2"/*
}

# Proves each release that the repositories' folder $1 holds, by the keyring
# $2, in the folder $3, and puts it into the tree $4, every package from the
# old pools checked against its release's signed list. Anything else of the
# folder is left behind.
carry_over() {
    local versions=() version n=0 status=0
    # Replacing a folder of other files would lose them: it takes a new or empty one, or one it made.
    if [[ ! -d "$1/releases" || -L "$1/releases" ]]; then
        [[ -z "$(find "$1" -mindepth 1 -maxdepth 1 -print -quit)" ]] || fail "$(shown "$1") holds no published" \
            "releases (releases/), but other files: name a new or empty folder, or one that release/publish made"
        return 0
    fi
    limited "$answer_limit" find "$1/releases" -mindepth 1 -maxdepth 1 -printf '%f\0' >"$3/versions" || status=$?
    ((status == 0)) || fail "the folder $(shown "$1/releases") $(failed_for "$status" "$answer_limit")"
    mapfile -d '' versions < <(sort -z "$3/versions")
    for version in "${versions[@]}"; do
        [[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || continue
        carry_release "$1" "$version" "$2" "$3/old-$((n += 1))" "$4"
    done
}

# Proves the release $2 of the repositories' folder $1 by the keyring $3, in
# the new folder $4, and puts it into the tree $5.
carry_release() {
    local folder=$1/releases/$2 name names
    local -A sums=()
    echo "release $2, published before: its list's signature and every package to prove"
    private_copy "$folder" "$4"
    names=$(printf '%s\n' "${entries[@]#* * }" | sort)
    [[ $names == $'SHA256SUMS\nSHA256SUMS.asc\nliikuja-'"$2.buildinfo" ]] ||
        fail "$(shown "$folder") holds other files than SHA256SUMS, its signature and liikuja-$2.buildinfo"
    check_signature "$4" "$3" "$4.signature" >/dev/null
    read_sums "$4"
    [[ $(file_sum "$4/liikuja-$2.buildinfo") == "${sums[liikuja-$2.buildinfo]:-}" ]] ||
        fail "$(shown "$folder/liikuja-$2.buildinfo") does not match its checksum in its SHA256SUMS"
    note_dates "$2" "$4" "$4.signature/status"
    # Only those it has of today's targets: an older release lacks a target added since.
    for name in $(version_packages "$2"); do
        [[ -n "${sums[$name]:-}" ]] || continue
        pool_package "$2" "$name" "$1/$(pool_of "$name")/$name" "$5"
    done
    keep_release "$4" "$2" "$5"
}

# Sets `epoch` and `signed_at` to the newest of the published releases'
# SOURCE_DATE_EPOCH and signature times.
newest_dates() {
    local version
    epoch=0 signed_at=0
    for version in "${!release_epochs[@]}"; do
        ((release_epochs[$version] <= epoch)) || epoch=${release_epochs[$version]}
        ((signature_times[$version] <= signed_at)) || signed_at=${signature_times[$version]}
    done
}
