# CI's proofs that release/make-release stops cleanly: before it builds
# anything where it cannot make a whole release, and part-way when stopped;
# and that release/verify-release leaves nothing when stopped.
# Sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/release.sh
. .ci/release.sh

# Prints what the maintainer owns in the folders for temporary files, and
# the copies beside dist/, where a release's own folders must not be left.
maintainers_leftovers() {
    find /tmp "$maintainer_tmpdir" -mindepth 1 -maxdepth 1 -user "$maintainer" | LC_ALL=C sort
    find "$checkout" -mindepth 1 -maxdepth 1 -name '.dist-*'
}

# Has release/make-release refuse, before it builds anything, a maintainer
# with no key to sign with, a commit tagged with another version, names that
# rpm, CPack or a shell would read more into than text, a TMPDIR that the
# builds cannot be made in, a dist/ that cannot be replaced, and a changelog
# that begins with what is not released yet.
release_refused() {
    heading "release/make-release refuses to start without a key to sign with, for a tag of another version," \
        "for names that are more than text, for a TMPDIR with a space, for a read-only dist/," \
        "and for a changelog that begins with what is not released yet"
    local errors name before
    before=$(maintainers_leftovers)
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
    for name in "Ann 100%(id)" 'Ann "Q" Doe' 'Ann $HOME' 'Ann `id`' $'Ann\nDoe' 'Ann \ Doe'; do
        refused_before_building DEBFULLNAME "$name" DEBFULLNAME="$name"
    done
    mkdir -p "$maintainer_tmpdir/with a space"
    refused_before_building TMPDIR "$maintainer_tmpdir/with a space" TMPDIR="$maintainer_tmpdir/with a space"
    rmdir "$maintainer_tmpdir/with a space"
    chmod a-w "$checkout/dist"
    refused_before_building dist/ "read-only" TMPDIR="$maintainer_tmpdir"
    chmod u+w "$checkout/dist"
    runuser -u "$maintainer" -- sed -i '0,/^## /s//## Unreleased\n\n&/' "$checkout/CHANGELOG.md"
    refused_before_building Unreleased "at the top of CHANGELOG.md"
    runuser -u "$maintainer" -- git -C "$checkout" checkout --quiet -- CHANGELOG.md
    [[ "$(maintainers_leftovers)" == "$before" ]] || fail "a refused release left its folders"
}

# Runs release/make-release as the maintainer with the variables NAME=VALUE
# $3..., and fails unless it stops before it builds anything, naming $1,
# which is $2.
refused_before_building() {
    local errors
    errors=$(as_maintainer env "${@:3}" "$checkout/release/make-release" 2>&1) &&
        fail "release/make-release makes a release with $1 ${2@Q}"
    [[ $errors == *"$1"* && $errors != *"==> Release"* ]] ||
        fail "release/make-release, with $1 ${2@Q}, does not stop before building, naming $1, but says: $errors"
    echo "$1 ${2@Q}: $(grep -m 1 -F -- "$1" <<<"$errors" | sed 's/^ *//')"
}

# Prints those of the maintainer's processes, or of those named $1, that run
# in this system's mount namespace, not in another root of the machine whose
# account has the same id, one `pid command` a line.
maintainers_processes() {
    local pid ours
    ours=$(readlink /proc/self/ns/mnt)
    for pid in $(pgrep -u "$maintainer" "$@"); do
        [[ $(readlink "/proc/$pid/ns/mnt" 2>/dev/null) != "$ours" ]] || ps -o pid=,args= -p "$pid" || true
    done
}

# Stops a release of the same checkout once the maintainer runs the program
# $1, as Ctrl-C would, $2; fails unless it ends with a status other than 0,
# dist/ is as it was, and no process or folder of the run is left.
release_stopped() {
    heading "release/make-release, stopped $2: dist/ stays as it was, and nothing of the run is left"
    local before leftovers run status=0 waited
    before=$(cd "$checkout/dist" && sha256sum -- *)
    leftovers=$(maintainers_leftovers)
    set -m
    as_maintainer "$checkout/release/make-release" >/dev/null 2>&1 &
    run=$!
    set +m
    for waited in {1..300}; do
        [[ -z "$(maintainers_processes "$1")" ]] || break
        sleep 0.2
    done
    ((waited < 300)) || fail "the release to stop did not run $1"
    kill -INT -- "-$run"
    wait "$run" || status=$?
    ((status != 0)) || fail "the release stopped $2 says that it succeeded"
    stop_gpg
    [[ "$(cd "$checkout/dist" && sha256sum -- *)" == "$before" ]] || fail "the release stopped $2 changed dist/"
    # Given a moment to end, as each stopped process is.
    for waited in {1..50}; do
        [[ -n "$(maintainers_processes)" ]] || break
        sleep 0.2
    done
    [[ -z "$(maintainers_processes)" ]] || fail "the release stopped $2 left processes: $(maintainers_processes)"
    [[ "$(maintainers_leftovers)" == "$leftovers" ]] ||
        fail "the release stopped $2 left its folders: $(comm -13 <(echo "$leftovers") <(maintainers_leftovers))"
    echo "stopped with status $status: dist/ is as it was, and no process or folder of the run is left"
}

# Prints what a run of release/verify-release may leave: the processes of the
# maintainer here and of its subordinate ids anywhere, its folders in /tmp
# and /var/tmp, and mounts of its roots.
verify_leftovers() {
    maintainers_processes
    ps -eo uid=,pid=,args= | awk -v first="$subordinate" '$1 >= first && $1 < first + 65536'
    find /tmp /var/tmp -mindepth 1 -maxdepth 1 \( -user "$maintainer" -o -uid "$subordinate" \) | LC_ALL=C sort
    grep liikuja-roots /proc/self/mountinfo || true
}

# Stops a run of release/verify-release on the release in $1 as the
# maintainer with the signal $2, to its process group as Ctrl-C does (with
# $3 "group") or to the tool alone ("tool"), once a process named $4 runs,
# which $5 says; fails unless it ends with another status than 0, and
# leaves nothing of the run.
verify_stopped() {
    local run waited status=0 before after
    heading "release/verify-release, stopped with $5: nothing of the run is left"
    before=$(verify_leftovers)
    set -m
    verify_as_maintainer --keyring "$keys/signing.asc" "$1" >/dev/null 2>&1 &
    run=$!
    set +m
    for waited in {1..1200}; do
        [[ -z "$(maintainers_processes -x "$4")$(pgrep -u "$subordinate" -x "$4")" ]] || break
        sleep 0.1
    done
    ((waited < 1200)) || fail "the run to stop never ran $4"
    if [[ $3 == group ]]; then
        kill "-$2" -- "-$run"
    else
        kill "-$2" "$(pgrep -o -g "$run" -f release/verify-release)"
    fi
    wait "$run" || status=$?
    ((status != 0)) || fail "release/verify-release stopped with $5 says that it succeeded"
    for waited in {1..100}; do
        after=$(verify_leftovers)
        [[ "$after" != "$before" ]] || break
        sleep 0.2
    done
    [[ "$after" == "$before" ]] || fail "the run stopped with $5 left:"$'\n'"$(grep -vxF -f <(echo "$before") <<<"$after")"
    echo "stopped with status $status: no process, folder or mount of the run is left"
}
