# CI's release stage: the release tools used as a maintainer and a user would,
# sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash

maintainer=maintainer
maintainer_home=/home/$maintainer

# Makes the release as an ordinary user, from two checkouts at paths with
# spaces, and compares the two.
release_twice() {
    id "$maintainer" >/dev/null 2>&1 || useradd --create-home "$maintainer"
    local checkout
    for checkout in "one checkout" "an other checkout"; do
        rm -rf "${maintainer_home:?}/$checkout"
        copy_tree "$maintainer_home/$checkout"
        chown -R "$maintainer:" "$maintainer_home/$checkout"
        stage "release/make-release, as the ordinary user $maintainer, in $maintainer_home/$checkout"
        runuser -u "$maintainer" -- env SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" DEBFULLNAME="$DEBFULLNAME" \
            DEBEMAIL="$DEBEMAIL" "$maintainer_home/$checkout/release/make-release"
    done
    stage "The same bytes in every file of the two releases"
    diff -r "$maintainer_home"/{"one checkout","an other checkout"}/dist
    echo "the same $(find "$maintainer_home/one checkout/dist" -type f | wc -l) files"
}

# Ways to damage the release in the current folder, one each, as a download
# or a build could: a file changed after its checksum was taken; the x86-64
# program replaced by one that needs a loader, or by one that writes other
# lines; a Debian package without the manual page.
resum() { sha256sum -- liikuja* >SHA256SUMS; }
changed_after_its_checksum() { echo >>"$(ls liikuja-*-linux-x86_64.tar.gz)"; }
needs_a_loader() { cp /bin/true "$1"; }
writes_other_lines() { LC_ALL=C sed -i 's/ - / + /g' "$1"; }
# Repacks the x86-64 archive with its program changed by the command $1.
repacked_with() {
    local archive folder
    archive=$(ls liikuja-*-linux-x86_64.tar.gz)
    folder=${archive%.tar.gz}
    tar -xzf "$archive" && "$1" "$folder/bin/liikuja" && tar -czf "$archive" "$folder" && rm -r "$folder"
    resum
}
without_the_manual_page() {
    local package
    package=$(ls liikuja_*_amd64.deb)
    dpkg-deb --raw-extract "$package" unpacked && rm -r unpacked/usr/share/man
    dpkg-deb --root-owner-group --build unpacked "$package" >/dev/null && rm -r unpacked
    resum
}

# Has release/verify-release refuse copies of the release in $1, each damaged
# one way, with a message that names the damaged file.
refuse_damaged() {
    local damaged damage file errors
    damaged=$(mktemp -d /tmp/liikuja-damaged.XXXXXXXX)
    remove_at_exit "$damaged"
    stage "release/verify-release refuses a damaged release, and names the file"
    for damage in changed_after_its_checksum "repacked_with needs_a_loader" \
        "repacked_with writes_other_lines" without_the_manual_page; do
        rm -rf "$damaged" && cp -r "$1" "$damaged"
        read -r -a damage <<<"$damage"
        (cd "$damaged" && "${damage[@]}")
        file=$(cd "$damaged" && ls liikuja-*-linux-x86_64.tar.gz)
        [[ "${damage[0]}" != without_the_manual_page ]] || file=$(cd "$damaged" && ls liikuja_*_amd64.deb)
        if errors=$(release/verify-release "$damaged" 2>&1 >/dev/null); then
            fail "release/verify-release takes a release whose $file is ${damage[*]}"
        fi
        [[ "$errors" == *"$file"* ]] || fail "release/verify-release does not name $file, but says: $errors"
        echo "${damage[*]}: refused: $errors"
    done
}

# Runs the packages' checkers over every package of the release in $1, for
# each architecture, as the build's own tests do for one.
lint_release() {
    stage "lintian $(version lintian) and rpmlint $(version rpmlint): every package of the release"
    local report
    # Only the tags count: run as root, lintian also says that it should not be.
    report=$(lintian --pedantic --fail-on error,warning "$1"/*.deb 2>/dev/null) && [[ "$report" != *"W: "* ]] ||
        fail "lintian finds fault with the release's Debian packages:"$'\n'"$report"
    echo "lintian: no error and no warning in any Debian package"
    report=$(rpmlint -c packaging/rpmlint.toml "$1"/*.rpm 2>&1) && [[ "$report" == *" 0 errors, 0 warnings"* ]] ||
        fail "rpmlint finds fault with the release's rpm packages:"$'\n'"$report"
    echo "rpmlint: ${report##*$'\n'}"
}
