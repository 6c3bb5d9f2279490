# CI's confinement of the package managers that take the published trees,
# as root of CI's own throwaway system: bubblewrap's PID, network, IPC, UTS
# and cgroup namespaces, a root folder of its own for its /, a /proc and a
# /dev of its own, and nothing of this system's but what it is given
# read-only; with no network, the tree served as a file:// URL is all that
# it can reach. Sourced, with bash, by .ci/prove-repositories.
# shellcheck shell=bash
# shellcheck source=.ci/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# How long, in seconds, anything may run confined.
confined_limit=300
# What dpkg and rpm need of a system's root to install and remove: files'
# owners and modes, accounts' ids, and chroot for rpm's scripts; not the
# mounts, so that none of this system's read-only ones is made writable.
capable=(--cap-drop ALL)
for capability in CHOWN DAC_OVERRIDE DAC_READ_SEARCH FOWNER FSETID KILL SETGID SETUID SETPCAP SYS_CHROOT \
    SETFCAP AUDIT_WRITE; do capable+=(--cap-add "CAP_$capability"); done

# Runs the command after the options and the root folder, confined, with
# that folder as its /, and returns its status; standard input, output and
# error are the caller's.
#   confined [--ro SOURCE DEST]... [--capable] ROOT COMMAND...
# --ro mounts this system's file or folder SOURCE read-only at DEST;
# --capable keeps the capabilities that dpkg and rpm install with
# (`capable`), where otherwise it has none. In the caller's process group,
# which a stop ends, the confined processes with it (--die-with-parent).
confined() {
    local mounts=() options=(--cap-drop ALL) status=0
    while [[ $1 == --* ]]; do
        case $1 in
            --ro) mounts+=(--ro-bind "$2" "$3") && shift 3 ;;
            --capable) options=("${capable[@]}") && shift ;;
            *) fail "confined: no option $1" ;;
        esac
    done
    timeout --foreground --kill-after=10 "$confined_limit" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LC_ALL=C TMPDIR=/tmp bwrap --unshare-ipc --unshare-pid --unshare-net --unshare-uts --unshare-cgroup \
        --die-with-parent --new-session "${options[@]}" --bind "$1" / --proc /proc --dev /dev "${mounts[@]}" \
        --chdir / -- "${@:2}" || status=$?
    ((status != 124)) || echo "$(basename "$0"): stopped ${*:2} after $confined_limit seconds" >&2
    return "$status"
}

# The options that mount this system's own folders read-only, one a line.
system_folders() {
    local folder
    for folder in /usr /etc /bin /sbin /lib /lib32 /lib64; do
        [[ ! -e "$folder" ]] || printf '%s\n' --ro "$folder" "$folder"
    done
}

# Makes the new, empty root folder $roots/$1, and the folders $2... in it;
# `roots` is the caller's folder of roots.
# shellcheck disable=SC2154
new_root() { mkdir -m 755 "$roots/$1" && (cd "$roots/$1" && mkdir -p proc dev "${@:2}"); }

# Runs the program $2, with no input, confined in the root $1, where nothing
# else of this system's is; its output is the caller's.
start_program() { confined "$1" "$2" </dev/null; }

# Fails unless the program whose output is in the file $1 wrote the ten lines
# that a run writes; $2 says which program that was.
expect_lines() {
    tr -d '\r' <"$1" | cmp -s - "$top/tests/output.txt" ||
        fail "$2 writes other lines than a run should:"$'\n'"$(head -c 2000 "$1")"
    echo "$2 writes the ten lines"
}
