# CI's proofs of the sandboxes' user namespaces of subordinate ids, through
# release/verify-release's command line: root's own range, wherever its line
# is, and the roots of a run killed by SIGKILL, which the next run removes.
# Sourced by .ci/run from the top of the checkout, once the maintainer has
# its range (subordinate_ids).
# shellcheck shell=bash
# shellcheck source=.ci/hostile.sh
. .ci/hostile.sh

# A program that writes, in place of the ten lines, the maps of its user
# namespace's ids, user then group, one range `inner outer count` a line.
prints_its_maps() {
    compiled "$1" '#include <stdio.h>
int main(void) {
    const char *maps[] = {"/proc/self/uid_map", "/proc/self/gid_map"};
    for (int i = 0; i < 2; i++) {
        unsigned long inner, outer, count;
        FILE *map = fopen(maps[i], "r");
        while (map && fscanf(map, "%lu %lu %lu", &inner, &outer, &count) == 3) printf("%lu %lu %lu\n", inner, outer, count);
    }
    return 0;
}'
}

# Gives root a range of its own after the other accounts' lines, and has
# release/verify-release, as root, prove a copy of the release in $1 whose
# x86-64 program writes its namespace's maps: the tool refuses it for what
# it writes, which must map root's own range from 0 on, as a sandbox of
# root's would. util-linux 2.38's --map-auto, as root, takes the first line,
# which newuidmap refuses.
root_namespace() {
    local first=$((65536 * 16400)) copy=/tmp/liikuja-root-maps errors maps
    usermod --add-subuids "$first-$((first + 65535))" --add-subgids "$first-$((first + 65535))" root
    heading "release/verify-release as root, whose subordinate ids' line comes after other accounts' in" \
        "/etc/subuid: a program that writes its namespace's maps, run in the sandbox, maps root's own range"
    remove_at_exit "$copy"
    rm -rf "$copy" && cp -r "$1" "$copy" && chmod -R a+rwX "$copy"
    (cd "$copy" && repacked_with prints_its_maps >/dev/null)
    errors=$(env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin timeout 600 release/verify-release \
        --keyring "$keys/signing.asc" "$copy" 2>&1 >/dev/null) &&
        fail "release/verify-release, as root, takes a program that writes its namespace's maps"
    maps=$(tr -s ' \n' ' ' <<<"$errors")
    [[ $maps == *" 0 $first 65536 0 $first 65536 "* ]] ||
        fail "root's sandbox does not map its own range from $first (/etc/subuid: $(tr '\n' ' ' </etc/subuid)):" \
            "$errors"
    echo "mapped from $first, after the lines $(grep -v '^root:' /etc/subuid | cut -d : -f 1 | tr '\n' ' ')"
}

# Prints the folder of roots, of the maintainer's subordinate ids, that a
# run of release/verify-release has made, and named its run in, once there
# is one that the lines $1 do not name; fails after a minute without.
new_roots() {
    local folder
    for _ in {1..600}; do
        for folder in /tmp/liikuja-roots.????????; do
            [[ -d $folder && ! -L $folder && $(stat -c %u -- "$folder" 2>/dev/null) == "$subordinate" ]] || continue
            [[ $(wc -l 2>/dev/null <"$folder/.run") -ge 2 ]] && ! grep -qxF -- "$folder" <<<"$1" || continue
            echo "$folder"
            return 0
        done
        sleep 0.1
    done
    return 1
}
# Kills the process $1 and every process below it with SIGKILL, as a
# machine that ends a session does, which no process can answer: each
# stopped first, from the top down, so that none starts another meanwhile.
kill_tree() {
    local stopped=() level=("$1")
    while ((${#level[@]} > 0)); do
        kill -STOP "${level[@]}" 2>/dev/null || true
        stopped+=("${level[@]}")
        mapfile -t level < <(pgrep -P "$(IFS=,; echo "${level[*]}")")
    done
    kill -KILL "${stopped[@]}" 2>/dev/null || true
}
# Starts release/verify-release of the release in $1 as the maintainer, in
# the background, in a process group of its own, into `verifying`.
start_verifying() {
    set -m
    as_user "$maintainer" release/verify-release --keyring "$keys/signing.asc" "$1" </dev/null >/dev/null 2>&1 &
    verifying=$!
    set +m
    stop_at_exit "$verifying"
}

# Has runs of release/verify-release of the release in $1, as the
# maintainer, make their roots: one that goes on, and one killed by SIGKILL,
# whole, which leaves them, its subordinate root's, which the maintainer
# alone cannot remove; the next run must remove them, and keep those of the
# run that goes on, which, stopped as Ctrl-C would, removes its own.
killed_run_removed() {
    local before verifying live live_run killed next_run folder
    heading "the roots of a run of release/verify-release killed by SIGKILL, which the maintainer cannot remove:" \
        "the next run removes them"
    before=$(find /tmp -mindepth 1 -maxdepth 1 -name 'liikuja-*' | sort)
    start_verifying "$1"
    live_run=$verifying
    live=$(new_roots "") || fail "the run that goes on made no roots within a minute"
    start_verifying "$1"
    killed=$(new_roots "$live") || fail "the run to kill made no roots within a minute"
    kill_tree "$verifying"
    wait "$verifying" 2>/dev/null || true
    [[ -d $killed ]] || fail "the run killed by SIGKILL left no roots"
    ! as_user "$maintainer" rm -rf "$killed" 2>/dev/null || fail "the maintainer removes $killed with rm -rf"
    start_verifying "$1"
    next_run=$verifying
    for _ in {1..600}; do [[ -e $killed ]] || break; sleep 0.1; done
    [[ ! -e $killed ]] || fail "the next run left the killed run's $killed"
    [[ -e $live ]] || fail "the next run removed $live, of a run that goes on"
    kill -0 "$next_run" 2>/dev/null || fail "the next run ended before it was stopped"
    kill -INT -- "-$live_run" "-$next_run" 2>/dev/null || true
    wait "$live_run" "$next_run" 2>/dev/null || true
    [[ ! -e $live ]] || fail "the run that went on, stopped, left $live"
    # The killed run's own folders, which no run of the tool removes.
    while read -r folder; do
        [[ $(stat -c %U -- "$folder") != "$maintainer" ]] || rm -rf --one-file-system -- "$folder"
    done < <(comm -13 <(echo "$before") <(find /tmp -mindepth 1 -maxdepth 1 -name 'liikuja-*' | sort))
    echo "the next run removed $killed, and kept $live of the run that went on, which removed it once stopped"
}
