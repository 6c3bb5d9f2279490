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
    call_at_exit stop_gpg
}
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

# Has release/make-release refuse, before it builds anything, a maintainer
# with no key to sign with, and a commit tagged with another version.
release_refused() {
    stage "release/make-release refuses to start without a key to sign with, or for a tag of another version"
    local errors
    mkdir -m 700 "$keys/none" && chown "$maintainer:" "$keys/none"
    errors=$(as_maintainer env GNUPGHOME="$keys/none" "$checkout/release/make-release" 2>&1) &&
        fail "release/make-release makes a release with no key to sign it"
    [[ $errors == *"no secret key of <$DEBEMAIL>"* ]] || fail "release/make-release says: $errors"
    echo "without a key: ${errors%%$'\n'*}"
    runuser -u "$maintainer" -- git -C "$checkout" tag v0.0.1
    errors=$(as_maintainer "$checkout/release/make-release" 2>&1) && fail "release/make-release releases v0.0.1"
    runuser -u "$maintainer" -- git -C "$checkout" tag --delete v0.0.1 >/dev/null
    [[ $errors == *"tagged v0.0.1"* ]] || fail "release/make-release says: $errors"
    echo "tagged v0.0.1: $errors"
    [[ -z "$(compgen -G '/tmp/liikuja-release.*')" ]] || fail "a refused release left its folder"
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

release() {
    local packages
    mapfile -t packages < <(release/make-release --prerequisites && release/verify-release --prerequisites)
    # And what CI itself uses: git for the clone, the README's test command, the checkers.
    install_packages "${packages[@]}" git g++ libgtest-dev lintian rpmlint
    release_signed
    release_refused
    release_stopped
    rebuild "$checkout/dist"
    stage "release/verify-release: the release as its users would use it, with the key that signed it"
    release/verify-release --keyring "$keys/signing.asc" "$checkout/dist"
    refuse_damaged "$checkout/dist"
    prove_hostile "$checkout/dist"
    refuse_forged_record "$checkout/dist"
    lint_release "$checkout/dist"
}
