# What proves a downloaded release before anything reads it, for
# release/verify-release and release/rebuild-release: a private copy of its
# folder, the signature of its SHA256SUMS by a key that is good now, and each
# file against its line. Every file is hostile until then, and a name is
# data: compared as bytes, never a pattern. Sourced, with bash, with LC_ALL=C.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The largest keyring taken, in bytes: far more than a few public keys.
keyring_limit=1048576

# Prints the name $1 as a message can show it, control characters escaped.
shown() { printf '%q' "$1"; }

# Copies the release folder $1 into the new folder $2, which then holds what
# it held, and fails unless that is regular files only, each with a name
# that neither holds a control character nor begins with a dash. cp copies
# a FIFO or a device as one, without reading it, and a link as a link.
private_copy() {
    local entry name
    [[ -d "$1" ]] || fail "no release folder $(shown "$1")"
    mkdir -m 700 "$2"
    cp -R -P -- "$1/." "$2/" || fail "$(shown "$1") cannot be copied whole"
    while IFS= read -r -d '' entry; do
        name=${entry##*/}
        [[ -f "$entry" && ! -L "$entry" ]] || fail "the release holds $(shown "$name"), which is not a regular file"
        [[ $name != -* && $name != *[[:cntrl:]]* ]] || fail "the release holds a file named $(shown "$name")"
    done < <(find "$2" -mindepth 1 -maxdepth 1 -print0)
}

# Copies the keyring $1 into the file $2, and fails unless it is a regular
# file of at most keyring_limit bytes.
copy_keyring() {
    local copy=$2.copy
    mkdir -m 700 "$copy"
    cp -R -P -- "$1" "$copy/keyring" 2>/dev/null || fail "no keyring $(shown "$1")"
    [[ -f "$copy/keyring" && ! -L "$copy/keyring" ]] || fail "the keyring $(shown "$1") is not a regular file"
    (($(stat -c %s "$copy/keyring") <= keyring_limit)) ||
        fail "the keyring $(shown "$1") is larger than $keyring_limit bytes"
    mv "$copy/keyring" "$2" && rmdir "$copy"
}

# Fails unless SHA256SUMS.asc in the folder $1 is a good signature of its
# SHA256SUMS by a key of the keyring $2 (armored or binary public keys) that
# is neither revoked nor expired, as gpgv's status lines tell; $3 is a new
# folder for gpg's files. Prints whose signature it is.
check_signature() {
    local folder=$1 work=$3 status fingerprint problem
    [[ -f "$folder/SHA256SUMS.asc" ]] || fail "the release has no SHA256SUMS.asc, the signature of SHA256SUMS"
    [[ -f "$folder/SHA256SUMS" ]] || fail "the release has no SHA256SUMS"
    mkdir -m 700 "$work" "$work/gnupg"
    copy_keyring "$2" "$work/keys"
    local gpg=(gpg --homedir "$work/gnupg" --batch --quiet --no-autostart)
    "${gpg[@]}" --import "$work/keys" 2>"$work/gpg.log" && "${gpg[@]}" --export >"$work/keyring.gpg" &&
        [[ -s "$work/keyring.gpg" ]] || fail "no public key in $(shown "$2"): $(cat "$work/gpg.log")"
    gpgv --keyring "$work/keyring.gpg" --status-fd 3 "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS" \
        3>"$work/gpgv.status" >"$work/gpgv.log" 2>&1 </dev/null || true
    status=$(sed -n 's/^\[GNUPG:\] //p' "$work/gpgv.status")
    # The primary key's fingerprint, where gpgv gives it, else the signing key's.
    fingerprint=$(awk '$1 == "VALIDSIG" { print ($NF ~ /^[0-9A-F]{40,}$/ ? $NF : $2) }' <<<"$status")
    for problem in "REVKEYSIG:its key $fingerprint is revoked" "EXPKEYSIG:its key $fingerprint has expired" \
        "EXPSIG:the signature has expired" "BADSIG:it does not match SHA256SUMS" \
        "NO_PUBKEY:no key of the keyring made it" "ERRSIG:it cannot be checked" ""; do
        grep -q "^${problem%%:*} " <<<"$status" && problem=${problem#*:} && break
    done
    [[ -n "$problem" || -n "$fingerprint" ]] || problem="gpgv finds no good signature in it"
    [[ -z "$problem" ]] || fail "SHA256SUMS.asc is no good signature of SHA256SUMS by a key of" \
        "$(shown "$2"): $problem"$'\n'"$(cat "$work/gpgv.log")"
    echo "SHA256SUMS.asc: a good signature of SHA256SUMS by $fingerprint"
}

# Fails unless the folder $1 holds exactly the files that its SHA256SUMS
# names, one `<sha256>  <name>` a line, and SHA256SUMS and its signature, and
# each matches its checksum; then prints the names, one a line, as listed.
check_sums() {
    local line name sum listed=()
    local -A sums=()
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
    while IFS= read -r -d '' name; do
        name=${name##*/}
        [[ -n "${sums[$name]+listed}" || $name == SHA256SUMS || $name == SHA256SUMS.asc ]] ||
            fail "$(shown "$name") is not in SHA256SUMS"
    done < <(find "$1" -mindepth 1 -maxdepth 1 -print0)
    for name in "${listed[@]}"; do
        [[ -f "$1/$name" ]] || fail "$(shown "$name"), listed in SHA256SUMS, is not in the release"
        sum=$(sha256sum <"$1/$name") && sum=${sum%% *}
        [[ $sum == "${sums[$name]}" ]] || fail "$(shown "$name") does not match its checksum in SHA256SUMS"
    done
    printf '%s\n' "${listed[@]}"
}
