# The release that release/publish puts into the repositories, proven
# before anything of it is taken, and the pools and dates that it and those
# published before (release/carry.sh) share. Sourced, with bash, with LC_ALL=C.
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
# How far ahead of this machine's clock a release's record may be dated: a
# day, for a commit made on a clock somewhat off; further ahead, the date
# is not the release's own.
record_skew_limit=86400

# Prints the pool of the package named $1.
pool_of() { if [[ $1 == *.deb ]]; then echo "$deb_pool"; else echo "$rpm_pool"; fi; }
# Prints the Debian and rpm packages of version $1, one a line.
version_packages() { targets | while read_target; do target_files "$1"; done | grep -e '\.deb$' -e '\.rpm$'; }
# Reads the packages of version $1 into `packages`; fails where the targets
# table gives none, which would publish a release without them.
read_packages() {
    mapfile -t packages < <(version_packages "$1")
    ((${#packages[@]} > 0)) || fail "release/targets names no Debian or rpm package of version $1"
}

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
    expect_not_ahead "$epoch" "the record of release $1, by its SOURCE_DATE_EPOCH," "$record_skew_limit"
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

# Proves the release folder $1 by the keyring $2, which $6 tells, in the new
# folder $3, as signed by the key of the fingerprint $5, and puts it into the
# tree $4: its packages into the pools, its signed list and record into
# releases/<version>/. Fails where the tree has that version with another
# list; the same again is kept.
publish_release() {
    local version names name packages=() listed=()
    local -A sums=()
    private_copy "$1" "$3/release"
    check_signature "$3/release" "$2" "$3/signature" "$6"
    [[ $signer == "$5" ]] || fail "the release is signed by $signer, not by $5, the key" \
        "that signs the repositories"
    names=$(check_sums "$3/release")
    version=$(listed_version <<<"$names")
    if [[ -d "$4/releases/$version" ]]; then
        cmp -s "$3/release/SHA256SUMS" "$4/releases/$version/SHA256SUMS" ||
            fail "version $version is published already, with other files"
        echo "version $version is published already, with the same files"
        return 0
    fi
    note_dates "$version" "$3/release" "$3/signature/status"
    read_sums "$3/release"
    read_packages "$version"
    for name in "${packages[@]}"; do pool_package "$version" "$name" "$3/release/$name" "$4"; done
    keep_release "$3/release" "$version" "$4"
    echo "release $version: its packages in the pools"
}

# Puts the signed list and record of version $2 from the proven folder $1 into the tree $3.
keep_release() {
    mkdir -p "$3/releases/$2"
    cp -- "$1/SHA256SUMS" "$1/SHA256SUMS.asc" "$1/liikuja-$2.buildinfo" "$3/releases/$2/"
    chmod 644 "$3/releases/$2"/*
}

# Sets `epoch` and `signed_at` to the newest of the published releases'
# SOURCE_DATE_EPOCH and signature times, for date_tree (release/dates.sh).
newest_dates() {
    local version
    epoch=0 signed_at=0
    for version in "${!release_epochs[@]}"; do
        ((release_epochs[$version] <= epoch)) || epoch=${release_epochs[$version]}
        ((signature_times[$version] <= signed_at)) || signed_at=${signature_times[$version]}
    done
}
