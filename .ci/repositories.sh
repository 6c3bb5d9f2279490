# CI's proof of the signed apt and rpm repositories that release/publish
# makes: a second release of the next patch version, both published into one
# folder as the maintainer, the same bytes again from empty folders, and apt,
# dnf and zypper taking them as users would (.ci/prove-repositories). Sourced by
# .ci/run from the top of the checkout, after .ci/release.sh.
# shellcheck shell=bash
# shellcheck source=.ci/release.sh
. .ci/release.sh
# shellcheck source=.ci/refused.sh
. .ci/refused.sh

# The Debian packages that the release stage needs, one a line.
release_packages() {
    release/make-release --prerequisites && release/verify-release --prerequisites &&
        release/publish --prerequisites && role_packages ci-release
}

# The checkout of the second release, beside the first; where the trees are
# made, and the path their URL names, where the proof serves them.
second_checkout="/home/$maintainer/next checkout; [x] 'q' \"d\""
second_log=/tmp/liikuja-second.log
repositories=/tmp/liikuja-trees
served=/srv/liikuja

# The version of the release in $1, as its record is named.
release_version() {
    local record
    record=$(ls "$1"/liikuja-*.buildinfo)
    record=${record##*/liikuja-}
    echo "${record%.buildinfo}"
}
# The version after $1, of the next patch.
next_patch() { local numbers && IFS=. read -r -a numbers <<<"$1" && echo "${numbers[0]}.${numbers[1]}.$((numbers[2] + 1))"; }

# Commits, in a clone of the checkout, the next patch version and its
# changelog entry alone, a minute after the first release's time (which
# apt would take for a date to come, were it after the clock), and has
# release/make-release make it in the background, as the maintainer, signed
# with the run's key, at its own commit's time; finish_second_release waits.
start_second_release() {
    local first second epoch=$((SOURCE_DATE_EPOCH + 60))
    first=$(release_version "$checkout/dist")
    second=$(next_patch "$first")
    rm -rf "$second_checkout" "$second_log"* && remove_at_exit "$second_checkout" "$second_log" "$second_log.status"
    as_user "$maintainer" git clone --quiet "$checkout" "$second_checkout"
    as_user "$maintainer" env GIT_AUTHOR_DATE="@$epoch +0000" GIT_COMMITTER_DATE="@$epoch +0000" sh -c 'cd "$1" &&
        sed -i "0,/^  VERSION $2\$/s//  VERSION $3/" CMakeLists.txt && grep -q "^  VERSION $3\$" CMakeLists.txt &&
        sed -i "0,/^## /s//## $3 - $4\n\n- The same program as $2: a release that CI makes to prove that an\n  upgrade reaches the users of the package repositories.\n\n&/" CHANGELOG.md &&
        git -c user.name="$5" -c user.email="$6" commit --quiet --all --message "Release $3"' sh \
        "$second_checkout" "$first" "$second" "$(TZ=UTC0 date -d "@$epoch" +%F)" "$maintainer_name" "$DEBEMAIL"
    [[ $(as_user "$maintainer" git -C "$second_checkout" diff --name-only HEAD~ HEAD | tr '\n' ' ') == \
        "CHANGELOG.md CMakeLists.txt " ]] ||
        fail "the second release changes more than its version and changelog"
    set -m
    keeping_status "$second_log.status" as_maintainer env -u SOURCE_DATE_EPOCH "$second_checkout/release/make-release" \
        </dev/null >"$second_log" 2>&1 &
    second_run=$!
    set +m
    stop_at_exit "$second_run"
}
finish_second_release() {
    heading "release/make-release of $(next_patch "$(release_version "$checkout/dist")") beside the rest, as $maintainer, from a clone whose one commit changes its version and changelog alone"
    wait_kept "$second_run" "$second_log.status" || { cat "$second_log"; fail "release/make-release fails the second release"; }
    grep '^==> Release' "$second_log"
    [[ $(release_version "$second_checkout/dist") == "$(next_patch "$(release_version "$checkout/dist")")" ]] ||
        fail "the second release is not of the next patch version"
    stop_gpg
}

# Publishes the release in $1 as the maintainer into the folder $2, for the URL of $served.
publish_as_maintainer() {
    as_maintainer "$checkout/release/publish" --url "file://$served" "$1" "$2" >/dev/null ||
        fail "release/publish fails on $1"
}
# Fails unless the tree $2 holds every package of the tree $1 as it was, and
# as many again of the version $3.
check_added() {
    local packages package added
    mapfile -t packages < <(cd "$1" && find apt/pool rpm/packages -type f | sort)
    for package in "${packages[@]}"; do
        cmp -s "$1/$package" "$2/$package" || fail "publishing the next release changes or drops $package"
    done
    added=$(cd "$2" && find apt/pool rpm/packages -type f \( -name "liikuja_$3-*" -o -name "liikuja-$3-*" \) | wc -l)
    ((added == ${#packages[@]})) || fail "publishing release $3 adds $added packages, not ${#packages[@]}"
    echo "publishing $3 keeps the ${#packages[@]} packages published and adds as many of its own"
}

# Once the second release is made, publishes the first release into an
# empty folder, then the second into the same; keeps each tree, with those
# that the proof refuses (refused_trees) and the first expired; and starts
# the proof in the background; the first into two more empty folders gives the same bytes.
publish_releases() {
    local folder=$repositories/published again
    finish_second_release
    heading "release/publish, as $maintainer: the first release into an empty folder, then the second into it," \
        "and the first into two more empty folders, which must hold the same bytes"
    rm -rf "$repositories" && mkdir -m 755 "$repositories" && chown "$maintainer:" "$repositories"
    remove_at_exit "$repositories"
    publish_as_maintainer "$checkout/dist" "$folder"
    cp -a "$folder" "$repositories/first"
    publish_as_maintainer "$second_checkout/dist" "$folder"
    cp -a "$folder" "$repositories/second"
    for again in "again" "again, elsewhere [x]"; do
        publish_as_maintainer "$checkout/dist" "$repositories/$again"
        diff -r "$repositories/first" "$repositories/$again" || fail "the first release published again differs"
    done
    echo "the same bytes, three times: $(find "$repositories/first" -type f | wc -l) files"
    check_added "$repositories/first" "$repositories/second" "$(release_version "$second_checkout/dist")"
    refused_trees
    publish_expired
    chmod -R a+rX "$repositories"
    stop_gpg
    start_repositories
    prove_publishing
}

# Has root, as the proof's confinement needs, prove the trees in the
# background; finish_repositories shows what it found, once it has ended.
repositories_log=/tmp/liikuja-trees.log
start_repositories() {
    remove_at_exit "$repositories_log" "$repositories_log.status"
    # Where dnf's and zypper's confined systems have the key that the users install, on /etc, which they have read-only.
    mkdir -p /etc/pki/rpm-gpg
    set -m
    keeping_status "$repositories_log.status" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        .ci/prove-repositories "$served" "$repositories" "$(release_version "$checkout/dist")" \
        "$(release_version "$second_checkout/dist")" </dev/null >"$repositories_log" 2>&1 &
    repositories_run=$!
    set +m
    stop_at_exit "$repositories_run"
}
finish_repositories() {
    local status=0
    wait_kept "$repositories_run" "$repositories_log.status" || status=$?
    cat "$repositories_log"
    ((status == 0)) || fail "the published repositories fail their proof"
    rm -rf "$repositories" "$second_checkout"
}
