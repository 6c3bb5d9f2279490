# Runs what a release holds where it cannot reach the host: as the root of a
# user namespace whose ids are a range that no account has, with a PID
# namespace and /proc of its own, no network, and a root folder of its own
# for its /, with nothing of the host's but the devices that any program may
# write to and what it is given read-only. Sourced, with bash; needs root,
# to map the range.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The host's ids that the namespace's 0 to 65535 are: 0x70000000 on.
sandbox_base=1879048192
sandbox_count=65536
# How long, in seconds, anything may run there before it is stopped.
sandbox_limit=300

# Gives the files of the root folder $1 to the ids that the sandbox's are,
# the owner's and group's id each moved into the range, modes kept, so that
# its root may write there as a system's root writes in its own.
sandbox_own() {
    local root=$1 pair uid gid modes
    modes=$(find "$root" -xdev -type f -perm /6000 -printf '%m\t%p\n')
    while IFS=: read -r uid gid; do
        find "$root" -xdev -uid "$uid" -gid "$gid" -exec chown -h "$((uid + sandbox_base)):$((gid + sandbox_base))" {} +
    done < <(find "$root" -xdev -printf '%U:%G\n' | sort -u)
    # chown drops the set-id bits, which su and mount of the root need there.
    while IFS=$'\t' read -r pair uid; do
        [[ -z "$uid" ]] || chmod "$pair" "$uid"
    done <<<"$modes"
}

# Starts the process `holder` that holds the sandbox's user namespace, its
# ids mapped to the range, and waits at a gate, the file descriptor
# `gate_fd`, until a line comes through it once the command has ended; both
# are the caller's.
sandbox_hold() {
    local gate
    gate=$(mktemp -u "${TMPDIR:-/tmp}/liikuja-gate.XXXXXXXX")
    mkfifo -m 600 "$gate"
    exec {gate_fd}<>"$gate"
    rm -f "$gate"
    unshare --user -- sh -c 'read -r _' <&"$gate_fd" &
    holder=$!
    while [[ $(readlink "/proc/$holder/ns/user" 2>/dev/null) == "$(readlink /proc/self/ns/user)" ]]; do
        sleep 0.01
    done
    { printf '0 %s %s\n' "$sandbox_base" "$sandbox_count" >"/proc/$holder/uid_map" &&
        printf '0 %s %s\n' "$sandbox_base" "$sandbox_count" >"/proc/$holder/gid_map"; } 2>/dev/null ||
        fail "no user namespace can be made here for a sandbox: in a chroot, enter the root with pivot_root instead"
}

# Runs the command after the options and the root folder in the sandbox
# whose / is that folder, and returns its status; standard input, output and
# error are the caller's, and no other file of the caller's is open there.
#   sandbox [--ro SOURCE DEST]... [--capable] ROOT COMMAND...
# --ro mounts the host's file or folder SOURCE read-only at DEST, which must
# be there already where the root is not the sandbox's own (sandbox_own);
# --capable keeps the root's capabilities in the sandbox, as a system's root
# has them in its own, for dpkg and rpm to install with. Nothing here writes
# into the root but /proc and /dev where they are missing, since what ran
# there may have made any path of it lead elsewhere.
sandbox() {
    local mounts=() options=(--cap-drop ALL) gate_fd holder status=0 folder
    while [[ $1 == --* ]]; do
        case $1 in
            --ro) mounts+=(--ro-bind "$2" "$3") && shift 3 ;;
            --capable) options=() && shift ;;
            *) fail "sandbox: no option $1" ;;
        esac
    done
    for folder in proc dev; do
        [[ -e "$1/$folder" || -L "$1/$folder" ]] || mkdir -m 755 "$1/$folder"
    done
    mounts=(--bind "$1" / --proc /proc --dev /dev "${mounts[@]}")
    shift
    sandbox_hold
    # Entered as its root, with its every capability there and none here;
    # bubblewrap makes the rest of its namespaces and its root.
    (
        for fd in /proc/"$BASHPID"/fd/*; do
            fd=${fd##*/}
            ((fd < 3)) || eval "exec $fd>&-"
        done
        exec timeout --foreground --kill-after=10 "$sandbox_limit" \
            nsenter --target "$holder" --user --setuid=0 --setgid=0 -- bwrap --unshare-ipc --unshare-pid \
            --unshare-net --unshare-uts --unshare-cgroup --die-with-parent --new-session "${options[@]}" \
            "${mounts[@]}" --chdir / -- "$@"
    ) || status=$?
    ((status != 124)) || echo "$(basename "$0"): stopped $* after $sandbox_limit seconds" >&2
    echo >&"$gate_fd" && wait "$holder"
    exec {gate_fd}>&-
    return "$status"
}
