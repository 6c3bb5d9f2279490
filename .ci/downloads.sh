# CI's hostile downloads beside .ci/verify.sh's damage: signatures that are
# weak, dated ahead, more than one or of a text, files too large to be read,
# a keyring and a release folder that are no plain file and folder, and a
# rebuild whose source archive brings the key that signed it. Sourced by
# .ci/verify.sh, whose refuse_damaged runs the cases of one release.
# shellcheck shell=bash
# shellcheck source=.ci/release.sh
. .ci/release.sh

# Ways to damage the release in the current folder, as refuse_damaged takes
# them, each printing what a refusal must name: SHA256SUMS signed again by
# the signing key with SHA-1 or MD5, or as a text; signed by it and by
# another key in the keyring too; signed by a key that is good, but dated a
# year ahead; SHA256SUMS or its signature a sparse file, larger than any
# reader should take in; the keyring a folder.
signed_with() { as_maintainer gpg --batch --yes --armor --detach-sign "$@" SHA256SUMS; }
signed_with_sha1() { signed_with --digest-algo SHA1 && echo SHA-1; }
signed_with_md5() { signed_with --digest-algo MD5 && echo MD5; }
signed_as_text() { signed_with --textmode && echo "class 01"; }
signed_twice() {
    signed_with --output both.asc && sign_with other && cat SHA256SUMS.asc >>both.asc && mv both.asc SHA256SUMS.asc
    keyring_of other && cat "$keys/signing.asc" >>"$keyring" && echo "more than one signature"
}
signed_ahead() {
    sign_with lasting --faked-system-time "$(date -u -d '+1 year' +%Y%m%dT%H%M%S)" 2>/dev/null
    keyring_of lasting && echo "ahead of this machine's clock"
}
sums_oversized() { truncate -s 50G SHA256SUMS && echo "SHA256SUMS is larger than"; }
signature_oversized() { truncate -s 1G SHA256SUMS.asc && echo "SHA256SUMS.asc is larger than"; }
keyring_a_folder() { rm "$keyring" && mkdir "$keyring" && echo "$keyring is a directory"; }

# Makes a key that may sign, in $keys/lasting, made now and good for two
# years, so that a signature dated a year ahead is by a key good then.
make_lasting_key() {
    as_maintainer sh -c 'mkdir -m 700 "$1" && GNUPGHOME=$1 gpg --batch --quiet --utf8-strings --passphrase "" \
        --quick-generate-key "$DEBFULLNAME <$DEBEMAIL>" ed25519 sign 2y 2>/dev/null' sh "$keys/lasting"
}

# Has release/verify-release, given the release in $1, refuse /proc as the
# release folder and /usr as the keyring, naming them, in moments: neither
# is read, let alone copied.
refuse_unbounded() {
    local errors
    heading "release/verify-release refuses a release folder and a keyring that are no plain folder and file"
    errors=$(as_user "$maintainer" timeout 30 release/verify-release --keyring "$keys/signing.asc" /proc \
        2>&1 >/dev/null) &&
        fail "release/verify-release takes /proc as a release"
    [[ $errors == *"/proc holds"* ]] || fail "release/verify-release, given /proc, says: $errors"
    echo "/proc: refused: ${errors%%$'\n'*}"
    errors=$(as_user "$maintainer" timeout 30 release/verify-release --keyring /usr "$1" 2>&1 >/dev/null) &&
        fail "release/verify-release takes /usr as a keyring"
    [[ $errors == *"/usr is a directory"* ]] || fail "release/verify-release, given --keyring /usr, says: $errors"
    echo "--keyring /usr: refused: ${errors%%$'\n'*}"
}

# Has release/rebuild-release, run as the rebuilder from the source archive
# of a copy of the release in $1 that another key signed, and whose KEYS
# holds that key, refuse it before it builds anything: without --keyring,
# with that KEYS as the keyring, and with the key that signs releases.
refuse_own_key() {
    local own=/tmp/liikuja-own-key archive tree keyring expected errors
    remove_at_exit "$own"
    heading "release/rebuild-release refuses a release whose source archive brings the key that signed it"
    rm -rf "$own" && mkdir -p "$own/tree" && cp -r "$1" "$own/release" && chmod -R a+rwX "$own"
    archive=$(ls "$own"/release/liikuja-*.buildinfo) && archive=${archive%.buildinfo}.tar.gz
    tar -xzf "$archive" -C "$own/tree" && tree=$(ls -d "$own"/tree/liikuja-*)
    as_maintainer env GNUPGHOME="$keys/other" gpg --armor --export >>"$tree/KEYS"
    tar -czf "$archive" -C "$own/tree" "${tree##*/}" && chown -R "$rebuilder:" "$own/tree"
    (cd "$own/release" && sha256sum -- liikuja* >SHA256SUMS && sign_with other)
    for keyring in "" "$tree/KEYS" "$keys/signing.asc"; do
        case $keyring in
        "") expected="--keyring FILE" ;;
        "$tree/KEYS") expected="is the KEYS of this source archive" ;;
        *) expected="no key of the keyring made it" ;;
        esac
        errors=$(as_user "$rebuilder" "$tree/release/rebuild-release" ${keyring:+--keyring "$keyring"} \
            "$own/release" 2>&1) && fail "release/rebuild-release takes a release that brings its own key"
        [[ $errors == *"$expected"* ]] || fail "release/rebuild-release${keyring:+ --keyring $keyring} says: $errors"
        echo "${keyring:-without --keyring}: refused: ${errors%%$'\n'*}"
    done
    [[ -z "$(compgen -G '/tmp/liikuja-release.*')" ]] || fail "a refused rebuild started a release"
}
