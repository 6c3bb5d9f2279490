# CI's checks of a release that its tools made: the damaged and hostile
# copies that release/verify-release and release/rebuild-release must
# refuse, a hostile one that must not reach the host, and the packages'
# checkers. Sourced by .ci/run from the top of the checkout, after
# .ci/release.sh.
# shellcheck shell=bash
# shellcheck source=.ci/release.sh
. .ci/release.sh
# shellcheck source=.ci/downloads.sh
. .ci/downloads.sh

# Ways to damage the release in the current folder, one each, as a download,
# a build or an attacker could, each printing what a refusal must name: a
# file changed after its checksum was taken; the x86-64 program replaced by
# one that needs a loader, by one that writes other lines, by one that
# prints its environment (where a secret is) or by one that makes more files
# than a sandbox may hold (.ci/hostile.sh); a Debian package without the
# manual page; SHA256SUMS signed by another key, by a revoked or
# an expired one, changed after it was signed, or not signed; an unlisted
# package beside them, named to slip past a check of names; SHA256SUMS or
# the keyring a FIFO or a device, which a reader would wait on for ever; a
# link; and those of .ci/downloads.sh. Those that change SHA256SUMS sign it
# again, but for the few that show what comes of not doing so. The keyring
# to prove with is the file $keyring.
keyring=/tmp/liikuja-keyring.asc
# A value in the maintainer's environment as it proves the release and its
# damaged copies, which must show in nothing that the proofs print.
secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
resum() { sha256sum -- liikuja* >SHA256SUMS && as_maintainer gpg --batch --yes --armor --detach-sign SHA256SUMS; }
x86_64_archive() { ls liikuja-*-linux-x86_64.tar.gz; }
amd64_package() { ls liikuja_*_amd64.deb; }
changed_after_its_checksum() { echo >>"$(x86_64_archive)" && x86_64_archive; }
needs_a_loader() { cp /bin/true "$1"; }
writes_other_lines() { LC_ALL=C sed -i 's/ - / + /g' "$1"; }
# Repacks the x86-64 archive with its program changed by the command $1.
repacked_with() {
    local archive folder
    archive=$(x86_64_archive)
    folder=${archive%.tar.gz}
    tar -xzf "$archive" && "$1" "$folder/bin/liikuja" && tar -czf "$archive" "$folder" && rm -r "$folder"
    resum && echo "$archive"
}
# Repacks the amd64 Debian package with the command $@ run in its unpacked folder.
package_repacked_with() {
    local package
    package=$(amd64_package)
    dpkg-deb --raw-extract "$package" unpacked && (cd unpacked && "$@")
    dpkg-deb --root-owner-group --build unpacked "$package" >/dev/null && rm -r unpacked
}
without_the_manual_page() { package_repacked_with rm -r usr/share/man && resum && amd64_package; }
# Signs SHA256SUMS with the maintainer's key in the folder $keys/$1, with
# gpg's options $2...; makes that key's public one the keyring to prove with.
sign_with() { as_maintainer env GNUPGHOME="$keys/$1" gpg --batch --yes --armor --detach-sign "${@:2}" SHA256SUMS; }
keyring_of() { as_maintainer env GNUPGHOME="$keys/$1" gpg --armor --export >"$keyring"; }
signed_by_another_key() { sign_with other && echo SHA256SUMS.asc; }
signed_by_a_revoked_key() { sign_with revoked && revoke && keyring_of revoked && echo revoked; }
signed_by_an_expired_key() { sign_with expired --faked-system-time 20200101T120000 && keyring_of expired && echo expired; }
changed_after_signing() { sed -i '1s/^0/1/;t;1s/^./0/' SHA256SUMS && echo SHA256SUMS.asc; }
unsigned() { rm SHA256SUMS.asc && echo SHA256SUMS.asc; }
unlisted_beside_its_checksums() { cp "$(amd64_package)" SHA256SUMS.deb && echo SHA256SUMS.deb; }
unlisted_with_an_escape() { cp "$(amd64_package)" '\154iikuja_1.0.0-1_amd64.deb' && echo 154iikuja; }
sums_a_fifo() { rm SHA256SUMS && mkfifo SHA256SUMS && echo SHA256SUMS; }
keyring_a_device() { rm "$keyring" && ln -s /dev/zero "$keyring" && echo "$keyring"; }
a_link() { ln -s /etc/passwd liikuja-notes && echo liikuja-notes; }
# A signed archive whose program is a link to a host's file, or a device;
# a signed Debian package whose control member is a FIFO, which dpkg-deb
# would wait on for ever.
linked_to_the_host() { rm "$1" && ln -s /etc/shadow "$1"; }
a_device() { rm "$1" && mknod "$1" c 1 3; }
control_a_fifo() {
    local package
    package=$(amd64_package)
    mkdir fifo && (cd fifo && ar x "../$package" && rm control.tar.* && mkdir control && mkfifo control/control &&
        tar -cJf control.tar.xz -C control . && ar rc "../$package.new" debian-binary control.tar.xz data.tar.*) &&
        mv "$package.new" "$package" && rm -r fifo && resum && echo "$package"
}

# Makes the maintainer's keys that may not sign: one to be revoked, and one
# that expired, made at a time long past, and signed with half a day later.
make_bad_keys() {
    as_maintainer sh -c 'mkdir -m 700 "$1" "$2" && GNUPGHOME=$1 gpg --batch --quiet --utf8-strings --passphrase "" \
        --quick-generate-key "$DEBFULLNAME <$DEBEMAIL>" ed25519 sign 1y 2>/dev/null &&
        GNUPGHOME=$2 gpg --batch --quiet --utf8-strings --passphrase "" --faked-system-time 20200101T000000 \
        --quick-generate-key "$DEBFULLNAME <$DEBEMAIL>" ed25519 sign 1d 2>/dev/null' sh "$keys/revoked" "$keys/expired"
}
# Revokes the key in $keys/revoked, once it has signed, with the revocation
# gpg keeps of each key it makes, marked so that no one imports it by chance.
revoke() {
    as_maintainer sh -c 'sed "s/^:-----BEGIN/-----BEGIN/" "$1"/openpgp-revocs.d/*.rev |
        GNUPGHOME=$1 gpg --batch --quiet --import 2>/dev/null' sh "$keys/revoked"
}

# Has release/verify-release refuse copies of the release in $1, each damaged
# one way, with a message that names what is wrong, before it waits on
# anything; the copies sit at a path with a space and brackets, beside one
# whose name those brackets would match as a pattern.
refuse_damaged() {
    local damaged="/tmp/liikuja damaged [x]" decoy="/tmp/liikuja damaged x" damage file errors start
    remove_at_exit "$damaged" "$decoy" "$keyring" "$damaged.out"
    make_bad_keys
    make_lasting_key
    heading "release/verify-release refuses a damaged or hostile release, and names what is wrong"
    rm -rf "$decoy" && cp -r "$1" "$decoy"
    for damage in changed_after_its_checksum "repacked_with needs_a_loader" "repacked_with writes_other_lines" \
        without_the_manual_page signed_by_another_key signed_by_a_revoked_key signed_by_an_expired_key \
        changed_after_signing unsigned unlisted_beside_its_checksums unlisted_with_an_escape sums_a_fifo \
        keyring_a_device a_link signed_with_sha1 signed_with_md5 signed_as_text signed_twice signed_ahead \
        sums_oversized signature_oversized keyring_a_folder \
        "repacked_with linked_to_the_host" "repacked_with a_device" control_a_fifo \
        "repacked_with prints_its_environment" too_many_files; do
        rm -rf "$damaged" "$keyring" && cp -r "$1" "$damaged" && chmod -R a+rwX "$damaged"
        cp "$keys/signing.asc" "$keyring" && chmod a+rw "$keyring"
        read -r -a damage <<<"$damage"
        file=$(cd "$damaged" && "${damage[@]}")
        start=$SECONDS
        if errors=$(as_user "$maintainer" env LIIKUJA_TEST_SECRET="$secret" timeout 120 release/verify-release \
            --keyring "$keyring" "$damaged" 2>&1 >"$damaged.out"); then
            fail "release/verify-release takes a release whose $file is ${damage[*]}"
        fi
        [[ "$errors" == *"$file"* ]] || fail "release/verify-release does not name $file, but says: $errors"
        ! grep -qF "$secret" - "$damaged.out" <<<"$errors" || fail "release/verify-release, refusing a release" \
            "whose $file is ${damage[*]}, shows the maintainer's environment: $errors"
        echo "${damage[*]}: refused in $((SECONDS - start)) s: ${errors%%$'\n'*}"
    done
    stop_gpg
}

# Runs the packages' checkers over every package of the release in $1, for
# each architecture, as the build's own tests do for one.
lint_release() {
    heading "lintian $(version lintian) and rpmlint $(version rpmlint): every package of the release"
    local scratch checker report
    scratch=$(mktemp -d /tmp/liikuja-checkers.XXXXXXXX)
    remove_at_exit "$scratch"
    for checker in lintian rpmlint; do
        report=$(cmake -Dcheck="$checker" -Dfolder="$1" -Dscratch="$scratch" -Dlintian="$(command -v lintian)" \
            -Drpmlint="$(command -v rpmlint)" -Drpmlint_config=packaging/rpmlint.toml -Dpackager_named=ON \
            -P tests/checks/package.cmake 2>&1) || fail "$checker finds fault with the release's packages:"$'\n'"$report"
        echo "$checker: $(grep -m 1 -E 'no error and no warning|errors, 0 warnings' <<<"$report")"
    done
}
