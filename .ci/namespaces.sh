# CI's proofs of the sandboxes' user namespaces of subordinate ids: root's
# own range, wherever its line is, and the roots of a run killed by SIGKILL,
# which the next run removes. Sourced by .ci/run from the top of the
# checkout, once the maintainer has its range (subordinate_ids).
# shellcheck shell=bash
# shellcheck source=.ci/release.sh
. .ci/release.sh

# Gives root a range of its own after the other accounts' lines, and has it
# make a namespace of that range, as it would for a sandbox: util-linux
# 2.38's --map-auto, as root, takes the first line, which newuidmap refuses.
root_namespace() {
    local first=$((65536 * 16400)) map
    usermod --add-subuids "$first-$((first + 65535))" --add-subgids "$first-$((first + 65535))" root
    heading "a namespace of root's own subordinate ids, whose line comes after other accounts' in /etc/subuid"
    map=$(bash -c '. release/subids.sh && in_namespace cat /proc/self/uid_map /proc/self/gid_map' | tr -s ' ')
    [[ $map == " 0 $first 65536"$'\n'" 0 $first 65536" ]] ||
        fail "root's namespace maps $map, not its own range from $first (/etc/subuid: $(tr '\n' ' ' </etc/subuid))"
    echo "mapped from $first, after the lines $(grep -v '^root:' /etc/subuid | cut -d : -f 1 | tr '\n' ' ')"
}

# Has a run of the maintainer make its roots and be killed by SIGKILL, which
# leaves them, its subordinate root's, which the maintainer alone cannot
# remove; the next run must remove them, and keep those of a run that goes on.
killed_run_removed() {
    local work killed live run
    heading "the roots of a run killed by SIGKILL, which the maintainer cannot remove: the next run removes them"
    work=$(as_user "$maintainer" mktemp -d /tmp/liikuja-killed.XXXXXXXX)
    remove_at_exit "$work"
    # shellcheck disable=SC2016 # for the maintainer's shell
    run='. release/roots.sh && ends_on_signals && make_roots "$1/$2" && echo "$$ $roots" >"$1/$2.out" && '
    # The one that goes on first, since any run would remove the killed one's.
    as_user "$maintainer" bash -c "$run"'read -r -t 60 _ <> <(:) || :' sh "$work" live &
    for _ in {1..600}; do [[ ! -s $work/live.out ]] || break; sleep 0.1; done
    [[ -s $work/live.out ]] || fail "the run that goes on made no roots within a minute"
    as_user "$maintainer" bash -c "$run"'kill -KILL $$' sh "$work" killed || true
    read -r _ killed <"$work/killed.out" && read -r run live <"$work/live.out"
    [[ $(stat -c %u "$killed") == "$subordinate" ]] || fail "the killed run left no roots of its subordinate root"
    ! as_user "$maintainer" rm -rf "$killed" 2>/dev/null || fail "the maintainer removes $killed with rm -rf"
    as_user "$maintainer" bash -c '. release/roots.sh && make_roots "$1/next"' sh "$work"
    [[ ! -e $killed ]] || fail "the next run left the killed run's $killed"
    [[ -e $live ]] || fail "the next run removed $live, of a run that goes on"
    kill -TERM "$run" && wait "$!" || true
    [[ ! -e $live ]] || fail "the run that went on, stopped, left $live"
    echo "the next run removed $killed, and kept $live of the run that went on"
}
