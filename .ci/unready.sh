# CI's proof that the release tools tell what they lack apart from what is
# wrong: a key whose passphrase gpg cannot ask for from no key at all, a gpgv
# that cannot be started from a bad signature; and that the rebuild names
# what it needs. Sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/repositories.sh
. .ci/repositories.sh

# Where the refused runs would publish, the maintainer's.
unready=/tmp/liikuja-unready

# Makes the maintainer's key in $keys/passphrase, with a passphrase that no one gives.
make_passphrase_key() {
    as_maintainer sh -c 'mkdir -m 700 "$1" && GNUPGHOME=$1 gpg --batch --quiet --utf8-strings --pinentry-mode loopback \
        --passphrase "never given" --quick-generate-key "$DEBFULLNAME <$DEBEMAIL>" ed25519 sign 1d 2>/dev/null &&
        gpgconf --homedir "$1" --kill all' sh "$keys/passphrase"
}

# The cases, each run on the release in $1 without a terminal, as from cron
# or CI: a tool that signs with the key of the passphrase, or with no key,
# and one that proves a signature without gpgv.
# Each publish runs the release $1 into $unready/tree, through the command $2....
publish_unready() { "${@:2}" "$checkout/release/publish" --url "file://$served" "$1" "$unready/tree"; }
make_release_asking() { as_maintainer env GNUPGHOME="$keys/passphrase" setsid -w "$checkout/release/make-release"; }
publish_asking() { publish_unready "$1" as_maintainer env GNUPGHOME="$keys/passphrase" setsid -w; }
publish_without_a_key() { publish_unready "$1" as_maintainer env GNUPGHOME="$keys/none" setsid -w; }
verify_without_gpgv() { as_user --without-gpgv "$maintainer" release/verify-release --keyring "$keys/signing.asc" "$1"; }
rebuild_without_gpgv() {
    as_user --without-gpgv "$maintainer" "$checkout/release/rebuild-release" --keyring "$keys/signing.asc" "$1"
}
publish_without_gpgv() { publish_unready "$1" as_user --without-gpgv "$maintainer"; }

# Fails unless each case is refused, saying what it must and not what it
# must not, and leaves nothing beside the folder it would publish into.
refuse_unready() {
    local case expected wrong errors
    heading "The release tools refuse a key whose passphrase gpg cannot ask for, no key, and no gpgv, each" \
        "by its own cause; release/rebuild-release --prerequisites names what a rebuild needs"
    rm -rf "$unready" && mkdir -m 755 "$unready" && chown "$maintainer:" "$unready"
    remove_at_exit "$unready"
    make_passphrase_key
    while IFS='|' read -r case expected wrong; do
        errors=$("$case" "$1" 2>&1 </dev/null >/dev/null) && fail "${case//_/ } succeeds"
        [[ $errors == *"$expected"* && $errors != *"$wrong"* ]] ||
            fail "${case//_/ } does not say \"$expected\"${wrong:+ without \"$wrong\"}, but: $errors"
        [[ -z "$(ls -A "$unready")" ]] || fail "${case//_/ } leaves $(ls -A "$unready")"
        echo "${case//_/ }: refused: $(grep -m 1 -F -- "$expected" <<<"$errors")"
    done <<EOF
make_release_asking|passphrase|no secret key
publish_asking|passphrase|no secret key
publish_without_a_key|no secret key of <$DEBEMAIL> signs here|passphrase
verify_without_gpgv|install the Debian packages gpgv|signature
rebuild_without_gpgv|install the Debian packages gpgv|signature
publish_without_gpgv|install the Debian packages gpgv|signature
EOF
    rebuild_needs
    stop_gpg
    rm -rf "$unready"
}

# Fails unless release/rebuild-release --prerequisites names, one a line,
# gpg and gpgv, which prove the release, and every package that
# release/make-release --prerequisites names but those that only sign it.
rebuild_needs() {
    local named short
    named=$(as_user "$maintainer" "$checkout/release/rebuild-release" --prerequisites) ||
        fail "release/rebuild-release --prerequisites fails"
    short=$(grep -v -x -E '[a-z0-9][a-z0-9+.-]+' <<<"$named") && fail "release/rebuild-release --prerequisites" \
        "names what is no Debian package: $short"
    short=$(comm -23 <({ printf '%s\n' gpg gpgv && as_user "$maintainer" "$checkout/release/make-release" \
        --prerequisites | grep -v -x -F -f <(role_packages signing); } | sort -u) <(sort -u <<<"$named"))
    [[ -z "$short" ]] || fail "release/rebuild-release --prerequisites does not name ${short//$'\n'/ }"
    echo "release/rebuild-release --prerequisites: $(wc -l <<<"$named") packages, gpg, gpgv and all that builds"
}
