# CI's checks of a release that its tools made: the damaged copies that
# release/verify-release must refuse, and the packages' checkers. Sourced by
# .ci/run from the top of the checkout, after .ci/release.sh.
# shellcheck shell=bash disable=SC2154

# Ways to damage the release in the current folder, one each, as a download
# or a build could, each printing the file that a refusal must name: a file
# changed after its checksum was taken; the x86-64 program replaced by one
# that needs a loader, or by one that writes other lines; a Debian package
# without the manual page; SHA256SUMS signed by another key, changed after
# it was signed, or not signed. Those that change SHA256SUMS but the last two
# sign it again.
resum() { sha256sum -- liikuja* >SHA256SUMS && as_maintainer gpg --batch --yes --armor --detach-sign SHA256SUMS; }
x86_64_archive() { ls liikuja-*-linux-x86_64.tar.gz; }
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
without_the_manual_page() {
    local package
    package=$(ls liikuja_*_amd64.deb)
    dpkg-deb --raw-extract "$package" unpacked && rm -r unpacked/usr/share/man
    dpkg-deb --root-owner-group --build unpacked "$package" >/dev/null && rm -r unpacked
    resum && echo "$package"
}
signed_by_another_key() {
    as_maintainer env GNUPGHOME="$keys/other" gpg --batch --yes --armor --detach-sign SHA256SUMS &&
        echo SHA256SUMS.asc
}
changed_after_signing() { sed -i '1s/^0/1/;t;1s/^./0/' SHA256SUMS && echo SHA256SUMS.asc; }
unsigned() { rm SHA256SUMS.asc && echo SHA256SUMS.asc; }

# Has release/verify-release refuse copies of the release in $1, each damaged
# one way, with a message that names the damaged file.
refuse_damaged() {
    local damaged=/tmp/liikuja-damaged damage file errors
    remove_at_exit "$damaged"
    stage "release/verify-release refuses a damaged release, and names the file"
    for damage in changed_after_its_checksum "repacked_with needs_a_loader" "repacked_with writes_other_lines" \
        without_the_manual_page signed_by_another_key changed_after_signing unsigned; do
        rm -rf "$damaged" && cp -r "$1" "$damaged" && chmod -R a+rwX "$damaged"
        read -r -a damage <<<"$damage"
        file=$(cd "$damaged" && "${damage[@]}")
        if errors=$(release/verify-release --keyring "$keys/signing.asc" "$damaged" 2>&1 >/dev/null); then
            fail "release/verify-release takes a release whose $file is ${damage[*]}"
        fi
        [[ "$errors" == *"$file"* ]] || fail "release/verify-release does not name $file, but says: $errors"
        echo "${damage[*]}: refused: ${errors%%$'\n'*}"
    done
    stop_gpg
}

# Runs the packages' checkers over every package of the release in $1, for
# each architecture, as the build's own tests do for one.
lint_release() {
    stage "lintian $(version lintian) and rpmlint $(version rpmlint): every package of the release"
    local home checker report
    home=$(mktemp -d /tmp/liikuja-checkers.XXXXXXXX)
    remove_at_exit "$home"
    for checker in lintian rpmlint; do
        report=$(cmake -Dcheck="$checker" -Dfolder="$1" -Dhome="$home" -Dlintian="$(command -v lintian)" \
            -Drpmlint="$(command -v rpmlint)" -Drpmlint_config=packaging/rpmlint.toml -Dpackager_named=ON \
            -P tests/checks/package.cmake 2>&1) || fail "$checker finds fault with the release's packages:"$'\n'"$report"
        echo "$checker: $(grep -m 1 -E 'no error and no warning|errors, 0 warnings' <<<"$report")"
    done
}
