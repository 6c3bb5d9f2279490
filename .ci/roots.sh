# CI's fresh Debian roots: made, as root, from the mirror apt is configured
# with, and entered. Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=.ci/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Prints the mirror apt is configured with.
apt_mirror() {
    local mirror
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' | awk '$2 !~ /-/ && !found { print $1; found = 1 }')
    [[ -n "$mirror" ]] || fail "apt names no mirror to make a Debian root from"
    echo "$mirror"
}

# Makes a fresh minimal root of Debian's suite $1 in the new folder $2, from
# the mirror apt is configured with, with the packages $3... added. Returns 2
# where the mirror has no such suite (any longer), which apt tells apart from
# a mirror it cannot reach. As root: CI's own roots.
fresh_root() {
    local suite=$1 root=$2 mirror log include=()
    shift 2
    mirror=$(apt_mirror)
    (($# == 0)) || include=(--include="$(IFS=,; echo "$*")")
    log=$(mktemp)
    remove_at_exit "$log"
    if ! mmdebstrap --mode=root --variant=minbase "${include[@]}" "$suite" "$root" "$mirror" </dev/null >"$log" 2>&1; then
        grep -q "^E: The repository .* does not have a Release file" "$log" && { rm -f "$log"; return 2; }
        cat "$log" >&2
        fail "mmdebstrap could not make a $suite root"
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
