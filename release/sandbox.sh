# Runs what a release holds where it cannot reach the host: as the root of a
# user namespace of the user's own subordinate ids, made by util-linux's
# unshare, then in bubblewrap's PID, network, IPC, UTS and cgroup namespaces,
# with a /proc of its own, a /dev of its own, read-only (bubblewrap's is in
# memory) but for a small /dev/shm, and a root folder of its own for its /,
# with nothing of the host's but what it is given read-only. The roots are
# in a folder of those ids that no other account can enter, made, filled
# and removed from inside the namespace. Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/subids.sh
. "$(dirname "${BASH_SOURCE[0]}")/subids.sh"

# How long, in seconds, anything may run in one sandbox, and the whole run.
sandbox_limit=300
run_limit=3600
run_deadline=$((SECONDS + run_limit))
# What else it may have, and what reaches it.
# shellcheck source=release/confines.sh
. "$(dirname "${BASH_SOURCE[0]}")/confines.sh"
# Its /dev, read-only once what it is given is in place there.
sandbox_dev=(--dev /dev --size $((64 * 1024 * 1024)) --tmpfs /dev/shm)
sandbox_groups=

# What dpkg and rpm need of a system's root to install and remove: files'
# owners and modes, accounts' ids, and chroot for rpm's scripts; not the
# mounts, so that none of the host's read-only ones is made writable.
capable=(--cap-drop ALL)
for capability in CHOWN DAC_OVERRIDE DAC_READ_SEARCH FOWNER FSETID KILL SETGID SETUID SETPCAP SYS_CHROOT \
    SETFCAP AUDIT_WRITE; do capable+=(--cap-add "CAP_$capability"); done

# Runs the command $@ in a process group of its own, named in the folder
# $sandbox_groups (make_roots) while it runs, and returns its status; a script that ends
# meanwhile, however it ends, stops the group and waits for every process of
# it to end (stop_running).
stoppable() {
    local status=0
    set -m
    "$@" <&0 &
    running=$!
    set +m
    : >"$sandbox_groups/$running"
    wait "$running" || status=$?
    rm -f "$sandbox_groups/$running"
    running=
    return "$status"
}
stop_running() {
    local groups=() group waited
    [[ -z "${running:-}" ]] || groups=("$running")
    for group in "$sandbox_groups"/*; do [[ ! -e "$group" ]] || groups+=("${group##*/}"); done
    for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
    for waited in {1..100}; do
        groups_alive "${groups[@]}" || return 0
        ((waited < 50)) || for group in "${groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null || true; done
        sleep 0.1
    done
}
# Whether a process of the process groups $@ is alive. Each sandbox's first
# process is in one, which the kernel ends only once all of its own have.
groups_alive() {
    local stat state group
    (($# > 0)) || return 1
    for stat in /proc/[0-9]*/stat; do
        { read -r stat <"$stat"; } 2>/dev/null || continue
        read -r state _ group _ <<<"${stat##*) }"
        [[ $state == Z || " $* " != *" $group "* ]] || return 0
    done
    return 1
}

# Runs the command after the options and the root folder in the sandbox
# whose / is that folder, and returns its status; standard input, output and
# error are the caller's, and no other file of the caller's is open there.
#   sandbox [--ro SOURCE DEST]... [--rw SOURCE DEST]... [--capable] [--limit SECONDS] ROOT COMMAND...
# --ro mounts the host's file or folder SOURCE read-only at DEST, --rw
# another root's folder SOURCE writable; --capable keeps the root's
# capabilities that dpkg and rpm install with (`capable`); --limit shortens its time. Every mount is
# nosuid. Nothing here writes into the root, since what ran there may have
# made any path of it lead elsewhere.
sandbox() {
    local mounts=() options=(--cap-drop ALL) limit=$sandbox_limit status=0
    while [[ $1 == --* ]]; do
        case $1 in
            --ro) mounts+=(--ro-bind "$2" "$3") && shift 3 ;;
            --rw) mounts+=(--bind "$2" "$3") && shift 3 ;;
            --capable) options=("${capable[@]}") && shift ;;
            --limit) limit=$2 && shift 2 ;;
            *) fail "sandbox: no option $1" ;;
        esac
    done
    ((limit <= run_deadline - SECONDS)) || limit=$((run_deadline - SECONDS))
    ((limit > 0)) || fail "the run has taken its $run_limit seconds: stopped before $*"
    mounts=(--bind "$1" / --proc /proc "${sandbox_dev[@]}" "${mounts[@]}" --remount-ro /dev)
    stoppable sandbox_enter "$limit" "$@" || status=$?
    ((status != 124)) || echo "$(basename "$0"): stopped ${*:2} after $limit seconds" >&2
    return "$status"
}
# Entered as its root, with its every capability there and none here, with
# only standard input, output and error, and only sandbox_environment;
# bubblewrap makes the rest of its namespaces and its root.
sandbox_enter() {
    local fd limit=$1 root=$2
    shift 2
    for fd in /proc/"$BASHPID"/fd/*; do
        fd=${fd##*/}
        ((fd < 3)) || eval "exec $fd>&-"
    done
    exec timeout --kill-after=10 "$limit" unshare "${namespace_options[@]}" --setuid 0 --setgid 0 -- /bin/sh -c \
        "$sandbox_watched" sh "$root" "$sandbox_disk" prlimit --nproc="$sandbox_processes" \
        --fsize="$sandbox_file_size" -- env -i "${sandbox_environment[@]}" bwrap --unshare-ipc --unshare-pid \
        --unshare-net --unshare-uts --unshare-cgroup --die-with-parent --new-session "${options[@]}" \
        "${mounts[@]}" --chdir / -- "$@"
}
