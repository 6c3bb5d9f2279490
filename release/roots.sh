# CI's and the release's fresh Debian roots: made from the mirror apt is
# configured with, and entered. Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Makes a fresh minimal root of Debian's suite $1 in the new folder $2, from
# the mirror apt is configured with, with the packages $3... added. Returns 2
# where the mirror no longer has the suite.
fresh_root() {
    local suite=$1 root=$2 mirror log include=()
    shift 2
    [[ "$root" != *[[:space:]]* ]] || fail "debootstrap cannot make a root at a path with a space: $root"
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' | awk '$2 !~ /-/ { print $1; exit }')
    [[ -n "$mirror" ]] || fail "apt names no mirror to make a Debian root from"
    (($# == 0)) || include=(--include="$(IFS=,; echo "$*")")
    log=$(mktemp)
    if ! debootstrap --variant=minbase "${include[@]}" "$suite" "$root" "$mirror" >"$log" 2>&1; then
        grep -q 'Failed getting release file' "$log" && { rm -f "$log"; return 2; }
        cat "$log" >&2
        fail "debootstrap could not make a $suite root"
    fi
    rm -f "$log"
    # As any system's top folder, which mktemp makes for its owner alone.
    chmod 755 "$root"
}

# Runs the command $2... with the root $1 as its /, with a clean environment
# but for the variables NAME=VALUE in the array `root_environment`. The mounts
# live in a mount namespace of their own, gone when it ends. The root is made
# the namespace's own / by pivot_root, not chroot, so that a user namespace
# can be made in it, for a sandbox of its own.
enter_root() {
    local root=$1
    shift
    unshare -m sh -c 'root=$1 && shift && mount --bind "$root" "$root" && mount --rbind /dev "$root/dev" &&
        mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" && cd "$root" && pivot_root . . &&
        umount -l -c . && exec "$@"' \
        sh "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        "${root_environment[@]}" "$@"
}
root_environment=()
