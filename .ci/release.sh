# CI's release stage: the release tools used as a maintainer, a rebuilder and
# a user would, sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/common.sh
. .ci/common.sh

maintainer=maintainer rebuilder=rebuilder
# The first of the maintainer's subordinate ids, once it has them.
subordinate=
# The maintainer's name, and the path of the checkout released from, as
# awkward as a person's and a folder's may be, with CI's address.
maintainer_name="Zoë O'Brien-Łukasiewicz"
checkout="/home/$maintainer/one checkout; [x] 'q' \"d\""
# The maintainer's keys, made for this run: the one that signs, and another.
keys=/tmp/liikuja-keys
# Where the maintainer's release is built: on disk, where the rebuild's is
# on a tmpfs, whose folders list their files in another order.
maintainer_tmpdir=/var/tmp
rebuilder_tmpfs=/var/tmp/liikuja-tmpfs

# Runs the command $2... as the ordinary user $1 in a clean environment;
# with --without-PROGRAM before (git, gpgv), where it cannot be started, as on
# a system without it; with --tmpdir-on-tmpfs before, with TMPDIR on a tmpfs
# of its own, mounted at $rebuilder_tmpfs. Each in a mount namespace, which
# ends with the command, however it ends.
as_user() {
    local wrap=() tmpdir=() program
    if [[ $1 == --without-* ]]; then
        program=$(command -v "${1#--without-}") && wrap+=(unshare -m sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' sh "$program")
        shift
    fi
    if [[ $1 == --tmpdir-on-tmpfs ]]; then
        shift
        mkdir -p "$rebuilder_tmpfs"
        wrap+=(unshare -m sh -c 'mount -t tmpfs -o mode=1777 liikuja "$1" && shift && exec "$@"' sh "$rebuilder_tmpfs")
        tmpdir=(TMPDIR="$rebuilder_tmpfs")
    fi
    local user=$1
    shift
    "${wrap[@]}" runuser -u "$user" -- env -i HOME="/home/$user" PATH=/usr/bin:/bin "${tmpdir[@]}" \
        CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL" "$@"
}
# Runs the command $@ as the maintainer, with the release's time, the
# maintainer's name and CI's address, the signing key, and TMPDIR on disk.
as_maintainer() {
    as_user "$maintainer" env GNUPGHOME="$keys/signing" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
        DEBFULLNAME="$maintainer_name" DEBEMAIL="$DEBEMAIL" TMPDIR="$maintainer_tmpdir" "$@"
}

# Makes the maintainer's keys, for its address, with no passphrase: the one
# in $keys/signing, whose public key goes to $keys/signing.asc, and another.
make_keys() {
    local key
    rm -rf "$keys" && mkdir -p "$keys" && chown "$maintainer:" "$keys"
    remove_at_exit "$keys"
    for key in signing other; do
        # The name as UTF-8, which gpg would otherwise take in the C locale's charset.
        as_maintainer sh -c 'mkdir -m 700 "$1" && GNUPGHOME=$1 gpg --batch --quiet --utf8-strings --passphrase "" \
            --quick-generate-key "$DEBFULLNAME <$DEBEMAIL>" ed25519 sign 1d 2>/dev/null' sh "$keys/$key"
    done
    as_maintainer gpg --armor --export >"$keys/signing.asc"
    call_at_exit stop_gpg
    # The user id as the packages name the maintainer, byte for byte.
    [[ $(as_maintainer gpg --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "uid" { print $10 }') == \
        "$maintainer_name <$DEBEMAIL>" ]] || fail "the signing key is not made for $maintainer_name <$DEBEMAIL>"
}
stop_gpg() {
    local key
    for key in "$keys"/*/; do runuser -u "$maintainer" -- gpgconf --homedir "$key" --kill all 2>/dev/null || true; done
}

# Makes the release as the maintainer, from a clone of this checkout at a
# path with a space, a ";", a "[" and quotes, signed with a key made for
# this run, and checks that its packages name the maintainer exactly.
release_signed() {
    id "$maintainer" >/dev/null 2>&1 || useradd --create-home "$maintainer"
    make_keys
    rm -rf "$checkout" && git clone --quiet "$top" "$checkout" && chown -R "$maintainer:" "$checkout"
    heading "release/make-release, as the ordinary user $maintainer, in $checkout, as $maintainer_name," \
        "signed with a key made for this run"
    as_maintainer "$checkout/release/make-release"
    check_named "$checkout/dist"
}

# Fails unless the x86-64 Debian and rpm packages of the release in $1 name
# the maintainer as the release was made with, byte for byte.
check_named() {
    local expected="$maintainer_name <$DEBEMAIL>" maintainer packager
    maintainer=$(dpkg-deb --field "$1"/liikuja_*_amd64.deb Maintainer)
    packager=$(rpm -qp --queryformat '%{PACKAGER}' "$1"/liikuja-*.x86_64.rpm 2>/dev/null)
    [[ $maintainer == "$expected" ]] || fail "the Debian package's Maintainer is $maintainer, not $expected"
    [[ $packager == "$expected" ]] || fail "the rpm package's Packager is $packager, not $expected"
    echo "the Debian package's Maintainer and the rpm package's Packager: $expected"
}

# Rebuilds the release in $1 as another ordinary user, from its source
# archive unpacked at a path with a space, without git, and with TMPDIR on a
# tmpfs, where the release was built on disk: the same bytes, however the
# folders order their files; there, runs the README's test command too,
# which must run the release tools' own suites.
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
    heading "release/rebuild-release, as the ordinary user $rebuilder without git, from the source archive" \
        "unpacked in $folder, with TMPDIR on a tmpfs, where the release's was on" \
        "$(stat -f -c %T "$maintainer_tmpdir")"
    [[ $(stat -f -c %T "$maintainer_tmpdir") != tmpfs ]] || echo "the release was built on a tmpfs too, as this" \
        "root is on one: the comparison cannot show that another file system gives the same bytes"
    remove_at_exit "$rebuilder_tmpfs"
    as_user --without-git --tmpdir-on-tmpfs "$rebuilder" "$sources/release/rebuild-release" \
        --keyring "$keys/signing.asc" "$published"
    as_user --without-git "$rebuilder" bash -o pipefail -c 'cd "$1" && . .ci/common.sh && . .ci/builds.sh &&
        readme "$readme_test" g++ && release_suites_passed' sh "$sources"
}

release() {
    release_signed
    release_refused
    release_stopped cc1plus "while it compiles"
    release_stopped cpack "while it packs"
    # Before the second release starts beside the rebuild: usermod changes no account that runs a process.
    subordinate_ids
    start_second_release
    rebuild "$checkout/dist"
    # Beside the rest, as each waits mostly on its root's download; a local user tries to reach both meanwhile.
    start_intruder
    start_hostile "$checkout/dist"
    heading "release/verify-release, as the ordinary user $maintainer with subordinate ids from $subordinate:" \
        "the release as its users would use it, with the key that signed it, while another run goes on"
    verify_genuine "$checkout/dist"
    publish_releases
    refuse_damaged "$checkout/dist"
    refuse_forged_record "$checkout/dist"
    refuse_own_key "$checkout/dist"
    refuse_unbounded "$checkout/dist"
    refuse_unready "$checkout/dist"
    lint_release "$checkout/dist"
    finish_hostile
    finish_repositories
    verify_stopped "$checkout/dist" INT group dpkg "Ctrl-C while dpkg installs a package in its sandbox"
    verify_stopped "$checkout/dist" INT group mmdebstrap "Ctrl-C while mmdebstrap makes its root"
    verify_stopped "$checkout/dist" TERM tool mmdebstrap "SIGTERM to the tool alone while mmdebstrap makes its root"
    finish_intruder
}
