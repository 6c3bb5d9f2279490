# What proves a downloaded release before anything reads it, for
# release/verify-release and release/rebuild-release: a private copy of its
# folder (release/limits.sh), one strong signature of its SHA256SUMS made by
# a key that is good now, and each file against its line. Every file is
# hostile until then, and a name is data: compared as bytes, never a
# pattern. Sourced, with bash, with LC_ALL=C.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/limits.sh
. "$(dirname "${BASH_SOURCE[0]}")/limits.sh"

# The seconds that gpg and gpgv may take over a keyring or a signature, and
# how far ahead of this machine's clock a signature may be dated.
gpgv_limit=60 skew_limit=300

# Prints the keyring $1 that a release is to be proven with, or, where none
# is named, this tree's KEYS; but fails where this tree is a source archive
# unpacked, whose KEYS came with the release it would prove, and so proves
# nothing of it: whoever signed that release put a key there. The file, not
# its keys: a genuine archive's are the repository's KEYS, which users name.
trusted_keyring() {
    if ! in_git; then
        [[ -n $1 ]] || fail "this tree is a source archive unpacked, whose KEYS came with the release it would" \
            "prove: name the keys that sign releases, got from elsewhere, with --keyring FILE (see RELEASING.md)"
        ! same_file "$1" "$top/KEYS" || fail "the keyring $(shown "$1") is the KEYS of this source archive," \
            "which came with the release it would prove: take the keys from elsewhere (see RELEASING.md)"
    fi
    echo "${1:-$top/KEYS}"
}

# Puts the public keys of the keyring $1 (armored or binary), copied into
# the folder $2, into $2/keyring.gpg, the binary keyring that gpgv reads.
import_keyring() {
    local gpg=(limited "$gpgv_limit" gpg --homedir "$2/gnupg" --batch --quiet --no-autostart)
    mkdir -m 700 "$2/gnupg"
    copy_keyring "$1" "$2/keys"
    "${gpg[@]}" --import "$2/keys" 2>"$2/gpg.log" && "${gpg[@]}" --export >"$2/keyring.gpg" &&
        [[ -s "$2/keyring.gpg" ]] || fail "no public key in $(shown "$1"): $(cat "$2/gpg.log")"
}

# The seconds since 1970 at which gpgv's timestamp $1 is, which it may give
# as such or as yyyymmddThhmmss; "never" where it is neither.
seconds() {
    local t='([0-9]{2})'
    if [[ $1 =~ ^[0-9]+$ ]]; then
        echo "$1"
    elif [[ $1 =~ ^$t$t$t${t}T$t$t$t$ ]]; then
        local m=("${BASH_REMATCH[@]}")
        date -u -d "${m[1]}${m[2]}-${m[3]}-${m[4]} ${m[5]}:${m[6]}:${m[7]}" +%s
    else
        echo never
    fi
}
# Whether the OpenPGP digest algorithm numbered $1 is one of SHA-2, by which
# no one can yet forge a signature, as by MD5 (1), SHA-1 (2), RIPEMD-160 (3).
strong_digest() { case $1 in 8 | 9 | 10 | 11) true ;; *) false ;; esac; }
digest_name() { case $1 in 1) echo MD5 ;; 2) echo SHA-1 ;; 3) echo RIPEMD-160 ;; *) echo "number $1" ;; esac; }
# Prints what makes the signature that gpgv's status lines, in the file $1,
# tell of no good one, or nothing where it is good; $2... are the fields of
# its VALIDSIG line: the key, the day, the time, the expiry, the version, one
# reserved, the key's and the digest's algorithms, the class and the primary
# key. One detached signature counts, of the file's bytes, by a key that is
# neither revoked nor expired, strong, and not made ahead of the clock.
signature_problem() {
    local status=$1 problem made
    shift
    for problem in "REVKEYSIG:its key $signer is revoked" "EXPKEYSIG:its key $signer has expired" \
        "EXPSIG:the signature has expired" "BADSIG:it does not match SHA256SUMS" \
        "NO_PUBKEY:no key of the keyring made it" "PLAINTEXT:it is a signed message, not a detached signature"; do
        ! grep -q "^${problem%%:*} " "$status" || { echo "${problem#*:}" && return 0; }
    done
    problem=$(awk '$1 == "ERRSIG" { print $4; exit }' "$status")
    [[ -z "$problem" ]] || strong_digest "$problem" ||
        { echo "its digest is $(digest_name "$problem"), by which a signature can be forged" && return 0; }
    [[ -z "$problem" ]] || { echo "it cannot be checked" && return 0; }
    (($(grep -c '^NEWSIG' "$status") <= 1)) || { echo "it holds more than one signature" && return 0; }
    [[ ${1:-} == VALIDSIG && $(grep -c '^VALIDSIG ' "$status") == 1 ]] ||
        { echo "gpgv finds no good signature in it" && return 0; }
    strong_digest "$9" || { echo "its digest is $(digest_name "$9"), by which a signature can be forged" && return 0; }
    [[ ${10} == 00 ]] || { echo "it signs a text made of SHA256SUMS (class ${10}), not its bytes" && return 0; }
    made=$(seconds "$4")
    [[ $made != never ]] || { echo "gpgv gives no time it was made at, but $(shown "$4")" && return 0; }
    ((made <= $(date +%s) + skew_limit)) || echo "it is dated $(date -u -d "@$made" '+%Y-%m-%d %H:%M:%S UTC')," \
        "ahead of this machine's clock by more than $skew_limit seconds"
}

# Fails unless SHA256SUMS.asc in the folder $1 is a good signature of its
# SHA256SUMS by a key of the keyring $2 (armored or binary public keys), as
# signature_problem and gpgv's status lines tell; $3 is a new folder for
# gpg's files, and $4, if given, tells the keyring. Prints whose signature it is.
check_signature() {
    local folder=$1 work=$3 status=0 problem fields=()
    mkdir -m 700 "$work"
    import_keyring "$2" "$work"
    limited "$gpgv_limit" gpgv --keyring "$work/keyring.gpg" --status-fd 3 "$folder/SHA256SUMS.asc" \
        "$folder/SHA256SUMS" 3>"$work/gpgv.status" >"$work/gpgv.log" 2>&1 </dev/null || status=$?
    ((status != 124 && status != 137)) ||
        fail "gpgv takes more than $gpgv_limit seconds over SHA256SUMS.asc, which no signature of it needs"
    sed -n 's/^\[GNUPG:\] //p' "$work/gpgv.status" >"$work/status"
    read -r -a fields < <(grep -m 1 '^VALIDSIG ' "$work/status") || true
    # The primary key's fingerprint, where gpgv gives it, else the signing key's.
    signer=${fields[10]:-${fields[1]:-}}
    [[ $signer =~ ^[0-9A-F]{40,}$ ]] || signer=${fields[1]:-}
    problem=$(signature_problem "$work/status" "${fields[@]}")
    [[ -z "$problem" ]] || fail "SHA256SUMS.asc is no good signature of SHA256SUMS by" \
        "${4:-a key of $(shown "$2")}: $problem"$'\n'"$(cat "$work/gpgv.log")"
    echo "SHA256SUMS.asc: a good signature of SHA256SUMS by $signer"
}

# Reads SHA256SUMS in the folder $1 into the caller's `sums` (each name's
# checksum) and `listed` (the names, as listed), and fails on a line that is
# not a checksum and a plain file's name, or names a file twice.
read_sums() {
    local line name
    # The shell would drop a NUL byte from a name, which would then be another.
    [[ -z "$(tr -dc '\0' <"$1/SHA256SUMS" | head -c 1 | tr '\0' x)" ]] || fail "SHA256SUMS holds a NUL byte"
    while IFS= read -r line || [[ -n "$line" ]]; do
        [[ $line =~ ^([0-9a-f]{64})\ \ ([^/[:cntrl:]]+)$ ]] || fail "SHA256SUMS has a line that is not a checksum" \
            "and a plain file's name: $(shown "$line")"
        name=${BASH_REMATCH[2]}
        [[ $name != -* && $name != SHA256SUMS && $name != SHA256SUMS.asc && -z "${sums[$name]+listed}" ]] ||
            fail "SHA256SUMS lists $(shown "$name") where no release file can be"
        sums[$name]=${BASH_REMATCH[1]}
        listed+=("$name")
    done <"$1/SHA256SUMS"
    ((${#listed[@]} > 0)) || fail "SHA256SUMS lists no file"
}

# Prints the SHA-256 checksum of the file $1.
file_sum() { local sum && sum=$(sha256sum <"$1") && echo "${sum%% *}"; }

# Fails unless the folder $1 holds exactly the files that its SHA256SUMS
# names, one `<sha256>  <name>` a line, and SHA256SUMS and its signature, and
# each matches its checksum; then prints the names, one a line, as listed.
check_sums() {
    local name listed=()
    local -A sums=()
    read_sums "$1"
    while IFS= read -r -d '' name; do
        name=${name##*/}
        [[ -n "${sums[$name]+listed}" || $name == SHA256SUMS || $name == SHA256SUMS.asc ]] ||
            fail "$(shown "$name") is not in SHA256SUMS"
    done < <(find "$1" -mindepth 1 -maxdepth 1 -print0)
    for name in "${listed[@]}"; do
        [[ -f "$1/$name" ]] || fail "$(shown "$name"), listed in SHA256SUMS, is not in the release"
        [[ $(file_sum "$1/$name") == "${sums[$name]}" ]] || fail "$(shown "$name") does not match its checksum in SHA256SUMS"
    done
    printf '%s\n' "${listed[@]}"
}
