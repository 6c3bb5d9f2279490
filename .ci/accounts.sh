# CI's proof that no other account on the machine can hold up
# release/publish, as the maintainer's own second run is held up, and that
# a run leaves no gpg-agent of its own behind, while the maintainer's stays.
# Sourced by .ci/run from the top of the checkout; it uses .ci/publishing.sh's
# cases and their variables.
# shellcheck shell=bash disable=SC2154

publish_among_accounts() {
    heading "release/publish of the second release into the first's tree while $rebuilder holds all it can of" \
        "the folder and its parent, and tries to take the run's lock; then twice at once, as $maintainer"
    stop_gpg
    publish_beside_intruder
    publish_twice
    stop_gpg
}

# Prints the pid of the maintainer's gpg-agent, if one runs.
agent_pid() {
    as_maintainer gpg-connect-agent --no-autostart 'getinfo pid' /bye 2>/dev/null | awk '$1 == "D" { print $2 }'
}
# Whether the maintainer's gpg-agent still answers a few seconds after a stop.
agent_answers() {
    for _ in {1..50}; do
        [[ -n "$(agent_pid)" ]] || return 1
        sleep 0.1
    done
}

# Has the other account lock the case's folder and its parent, as a lock on
# either held up a run before, and try all the while to take the run's own.
publish_beside_intruder() {
    local folder=$publishing/intruded log=$publishing/intruded.log intruder
    new_case intruded
    set -m
    runuser -u "$rebuilder" -- sh -c 'exec 3<"$1" 4<"$1/folder" && flock -n 3 && flock -n 4 && echo holding &&
        while :; do flock -n "$1/.folder.lock" true 2>/dev/null && echo "took the lock"; sleep 0.02; done' sh \
        "$folder" </dev/null >"$log" 2>&1 &
    intruder=$!
    set +m
    stop_at_exit "$intruder"
    for _ in {1..100}; do ! grep -q holding "$log" || break && sleep 0.1; done
    grep -q holding "$log" || fail "$rebuilder cannot lock the folder: $(cat "$log")"
    publish_as_maintainer "$folder/release" "$folder/folder"
    kill -- "-$intruder"
    ! grep 'took the lock' "$log" || fail "$rebuilder took release/publish's lock"
    diff -r "$repositories/second" "$folder/folder" || fail "release/publish beside $rebuilder leaves another tree"
    left_nothing "$folder" "folder release" "beside $rebuilder"
    ! agent_answers || fail "release/publish leaves the gpg-agent that it started running"
    echo "published, whatever $rebuilder held, and no gpg-agent left running"
    rm -rf "$folder" "$log"
}

# Has the maintainer's second run into one folder start while the first
# runs, with a gpg-agent of the maintainer's own running before both.
publish_twice() {
    local folder=$publishing/twice run errors pid
    new_case twice
    as_maintainer gpg-connect-agent /bye >/dev/null 2>&1
    pid=$(agent_pid)
    as_maintainer "$checkout/release/publish" --url "file://$served" "$folder/release" "$folder/folder" \
        >/dev/null 2>&1 &
    run=$!
    for _ in {1..3000}; do ! compgen -G "$folder/.folder.new.*" >/dev/null || break && sleep 0.01; done
    errors=$(as_maintainer "$checkout/release/publish" --url "file://$served" "$folder/release" "$folder/folder" \
        2>&1 >/dev/null) && fail "release/publish runs twice at once into one folder"
    [[ $errors == *"another release/publish runs in $folder"* ]] ||
        fail "release/publish refuses a second run at once, but says: $errors"
    wait "$run" || fail "release/publish fails beside its own second run"
    diff -r "$repositories/second" "$folder/folder" || fail "release/publish beside a second run leaves another tree"
    left_nothing "$folder" "folder release" "twice at once"
    [[ -n "$pid" && $(agent_pid) == "$pid" ]] || fail "release/publish stops the maintainer's own gpg-agent"
    echo "the second run refused: ${errors%%$'\n'*}; the first published, the maintainer's gpg-agent still there"
    rm -rf "$folder"
}
