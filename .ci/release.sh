# CI's release stage: the release tools used as a maintainer, a rebuilder and
# a user would, sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash disable=SC2154

maintainer=maintainer rebuilder=rebuilder
checkout="/home/$maintainer/one checkout"
# The maintainer's keys, made for this run: the one that signs, and another.
keys=/tmp/liikuja-keys

# Runs the command $2... as the ordinary user $1 in a clean environment, or,
# with --without-git before, where git cannot be started, as on a system
# without it.
as_user() {
    local hide=() git
    if [[ $1 == --without-git ]]; then
        shift
        git=$(command -v git) && hide=(unshare -m sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' sh "$git")
    fi
    local user=$1
    shift
    "${hide[@]}" runuser -u "$user" -- env -i HOME="/home/$user" PATH=/usr/bin:/bin \
        CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL" "$@"
}
# Runs the command $@ as the maintainer, with the release's time and
# maintainer, and the signing key.
as_maintainer() {
    as_user "$maintainer" env GNUPGHOME="$keys/signing" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
        DEBFULLNAME="$DEBFULLNAME" DEBEMAIL="$DEBEMAIL" "$@"
}

# Makes the maintainer's keys, for its address, with no passphrase: the one
# in $keys/signing, whose public key goes to $keys/signing.asc, and another.
make_keys() {
    local key
    rm -rf "$keys" && mkdir -p "$keys" && chown "$maintainer:" "$keys"
    remove_at_exit "$keys"
    for key in signing other; do
        as_maintainer sh -c 'mkdir -m 700 "$1" && GNUPGHOME=$1 gpg --batch --quiet --passphrase "" \
            --quick-generate-key "$DEBFULLNAME <$DEBEMAIL>" ed25519 sign 1d 2>/dev/null' sh "$keys/$key"
    done
    as_maintainer gpg --armor --export >"$keys/signing.asc"
    stop_gpg_at_exit
}
stop_gpg_at_exit() { trap 'stop_gpg; at_exit' EXIT; }
stop_gpg() {
    local key
    for key in "$keys"/*/; do runuser -u "$maintainer" -- gpgconf --homedir "$key" --kill all 2>/dev/null || true; done
}

# Makes the release as the maintainer, from a clone of this checkout at a
# path with a space, signed with a key made for this run.
release_signed() {
    id "$maintainer" >/dev/null 2>&1 || useradd --create-home "$maintainer"
    make_keys
    rm -rf "$checkout"
    git clone --quiet "$top" "$checkout" && chown -R "$maintainer:" "$checkout"
    stage "release/make-release, as the ordinary user $maintainer, in $checkout, signed with a key made for this run"
    as_maintainer "$checkout/release/make-release"
}

# Stops a release of the same checkout once it is compiling, as Ctrl-C
# would, and fails unless dist/ is as it was and nothing of the run is left.
release_stopped() {
    stage "release/make-release, stopped while it compiles: dist/ stays as it was, and nothing of the run is left"
    local before run status=0 waited
    before=$(cd "$checkout/dist" && sha256sum -- *)
    set -m
    as_maintainer "$checkout/release/make-release" >/dev/null 2>&1 &
    run=$!
    set +m
    for waited in {1..300}; do
        ! pgrep -u "$maintainer" cc1plus >/dev/null || break
        sleep 0.2
    done
    ((waited < 300)) || fail "the release to stop did not start compiling"
    kill -INT -- "-$run"
    wait "$run" || status=$?
    ((status != 0)) || fail "the release stopped part-way says that it succeeded"
    stop_gpg
    [[ "$(cd "$checkout/dist" && sha256sum -- *)" == "$before" ]] || fail "the stopped release changed dist/"
    # Given a moment to end, as each stopped process is.
    for waited in {1..50}; do
        ! pgrep -u "$maintainer" >/dev/null || sleep 0.2
    done
    ! pgrep -u "$maintainer" >/dev/null || fail "the stopped release left processes: $(pgrep -a -u "$maintainer")"
    [[ -z "$(compgen -G '/tmp/liikuja-release.*')$(compgen -G "$checkout/.dist-*")" ]] ||
        fail "the stopped release left its folders"
    echo "stopped with status $status: dist/ is as it was, and no process or folder of the run is left"
}

# Rebuilds the release in $1 as another ordinary user, from its source
# archive unpacked at a path with a space, without git; there, runs the
# README's test command too.
rebuild() {
    id "$rebuilder" >/dev/null 2>&1 || useradd --create-home "$rebuilder"
    local published=/tmp/liikuja-published folder="/home/$rebuilder/a rebuild" sources
    rm -rf "$published" "$folder" && cp -r "$1" "$published" && chmod -R a+rX "$published" && mkdir "$folder"
    remove_at_exit "$published"
    # The source archive, named as the release's record is.
    sources=$(ls "$published"/liikuja-*.buildinfo)
    tar -xzf "${sources%.buildinfo}.tar.gz" -C "$folder" --no-same-owner
    chown -R "$rebuilder:" "$folder"
    sources=$(ls -d "$folder"/liikuja-*)
    stage "release/rebuild-release, as the ordinary user $rebuilder without git, from the source archive" \
        "unpacked in $folder"
    as_user --without-git "$rebuilder" "$sources/release/rebuild-release" "$published"
    as_user --without-git "$rebuilder" bash -c 'cd "$1" && . release/common.sh && . .ci/builds.sh &&
        readme "$readme_test" g++' sh "$sources"
}

# Ways to damage the release in the current folder, one each, as a download
# or a build could, each printing the file that a refusal must name: a file
# changed after its checksum was taken; the x86-64 program replaced by one
# that needs a loader, or by one that writes other lines; a Debian package
# without the manual page; SHA256SUMS signed by another key, changed after
# it was signed, or not signed. All but the last three are signed again.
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
changed_after_signing() { sed -i '1s/^./0/' SHA256SUMS && echo SHA256SUMS.asc; }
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
    local report
    # Only the tags count: run as root, lintian also says that it should not be.
    report=$(lintian --pedantic --fail-on error,warning "$1"/*.deb 2>/dev/null) && [[ "$report" != *"W: "* ]] ||
        fail "lintian finds fault with the release's Debian packages:"$'\n'"$report"
    echo "lintian: no error and no warning in any Debian package"
    report=$(rpmlint -c packaging/rpmlint.toml "$1"/*.rpm 2>&1) && [[ "$report" == *" 0 errors, 0 warnings"* ]] ||
        fail "rpmlint finds fault with the release's rpm packages:"$'\n'"$report"
    echo "rpmlint: ${report##*$'\n'}"
}

release() {
    local packages
    mapfile -t packages < <(target_packages)
    install_packages cmake make g++ libgtest-dev wine64 wine64-preloader qemu-user unzip debootstrap binutils rpm \
        lintian rpmlint fakeroot gpg gpg-agent gpgv git "${packages[@]}"
    release_signed
    release_stopped
    rebuild "$checkout/dist"
    stage "release/verify-release: the release as its users would use it, with the key that signed it"
    release/verify-release --keyring "$keys/signing.asc" "$checkout/dist"
    refuse_damaged "$checkout/dist"
    lint_release "$checkout/dist"
}
