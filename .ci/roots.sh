# CI's and the release's fresh Debian roots: made from the mirror apt is
# configured with, and entered; the sandboxes' roots, made without
# privilege (release/sandbox.sh). Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/sandbox.sh
. "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"
# shellcheck source=release/jobs.sh
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"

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

# Makes the folder of the run's roots, `roots`, as the namespace's root, mode
# 700: no other account, nor another run's sandbox, can reach into it; and
# mmdebstrap's, `unpacking`. Both, and every sandbox still running, are gone
# when the script ends; the sandboxes that run are named in the caller's new
# folder $1. The roots' file .run names the run and its unpacking folder,
# which remove_killed_runs reads.
make_roots() {
    sandbox_groups=$1
    mkdir -m 700 "$sandbox_groups"
    call_at_exit remove_roots
    remove_killed_runs 2>/dev/null
    # mmdebstrap's TMPDIR, where a stop before it has set its own cleanup
    # leaves its keyring's folder and its root. Mode 711: the namespace must
    # pass through to that root, and no other account can list their names.
    make_run_folder unpacking /tmp liikuja-unpacking
    chmod 711 "$unpacking"
    roots=$(in_namespace sh -c 'roots=$(mktemp -d /tmp/liikuja-roots.XXXXXXXX) &&
        printf "%s\n" "$1" "$2" >"$roots/.run" && echo "$roots"' sh "$(run_named $$)" "$unpacking" 2>"$1.log") ||
        namespace_refused "$1.log"
}
# Prints the process $1 and the time it started at, which no other process
# of this system has.
run_named() { local stat && read -r stat <"/proc/$1/stat" && read -r -a stat <<<"${stat##*) }" && echo "$1 ${stat[19]}"; }
# Removes the roots that a run of this user left, killed by SIGKILL, which
# no script can answer, and which the user alone cannot remove, being its
# subordinate root's. Only those of that root whose .run names a process
# that is gone: another run that goes on keeps its own.
remove_killed_runs() {
    local folder first run left
    read -r first _ < <(subordinate_range /etc/subuid) || return 0
    for folder in /tmp/liikuja-roots.????????; do
        [[ -d $folder && ! -L $folder && $(stat -c %u -- "$folder") == "$first" ]] || continue
        { read -r run && read -r left; } < <(in_namespace cat -- "$folder/.run") || continue
        [[ $run =~ ^[0-9]+\ [0-9]+$ ]] || continue
        [[ $(run_named "${run%% *}") != "$run" ]] || continue
        in_namespace rm -rf --one-file-system -- "$folder" || true
        # Its unpacking folder too, the user's own, where it is one.
        [[ $left =~ ^/tmp/liikuja-unpacking\.[A-Za-z0-9]{8}$ && -d $left && ! -L $left && -O $left ]] || continue
        empty_unpacked "$left" && rm -rf --one-file-system -- "$left" || true
    done
}
# Fails with what unshare said, in the file $1, and why it can say so.
namespace_refused() {
    local words
    words=$(cat "$1")
    ! grep -q '^new[ug]idmap: ' "$1" || fail "newuidmap or newgidmap refuses $(id -un) the subordinate ids" \
        "that /etc/subuid and /etc/subgid give it first: $words"
    [[ -z "$words" ]] || echo "$words" >&2
    fail "no user namespace of $(id -un)'s subordinate ids can be made here (in a chroot, enter the root" \
        "with pivot_root instead; newuidmap and newgidmap of uidmap must be installed)"
}
remove_roots() {
    stop_running
    [[ -z "${roots:-}" ]] || in_namespace rm -rf --one-file-system -- "$roots"
    [[ -z "${unpacking:-}" ]] || empty_unpacked "$unpacking"
}
# Empties the folders of the subordinate ids in the unpacking folder $1 from
# inside their namespace, which can reach into them but not unlink them
# from it: the user's own rm removes the rest.
empty_unpacked() {
    local folders
    mapfile -t -d '' folders < <(find "$1" -mindepth 1 -maxdepth 1 -type d ! -user "$EUID" -print0)
    ((${#folders[@]} == 0)) ||
        in_namespace sh -c 'for folder; do cd "$folder" && find . -xdev -mindepth 1 -delete; done' sh "${folders[@]}"
}

# Makes the new root folder $roots/$1, and the folders $2... in it.
new_root() {
    in_namespace sh -c 'cd "$1" && mkdir -m 755 "$2" && cd "$2" && shift 2 && mkdir -p proc dev "$@"' \
        sh "$roots" "$@"
}

# Writes standard input to the file $1, in a root that nothing has run in yet.
put_file() { in_namespace sh -c 'cat >"$1"' sh "$1"; }

# Makes a fresh minimal root of Debian's suite $3, with the packages $4...
# added, as the sandbox's root $roots/$2; its log goes to the caller's file
# $1. Made without privilege, by mmdebstrap in a namespace of the user's subordinate
# ids, its files are theirs from the start; its devices are the sandbox's.
new_debian_root() {
    local status=0
    stoppable debian_root_unpacked "$roots/$2" "$(apt_mirror)" "${@:3}" </dev/null >/dev/null 2>"$1" ||
        status=$?
    ((status == 0)) || { cat "$1" >&2; fail "mmdebstrap could not make a $3 root"; }
}
# In the foreground: a timeout of its own would take mmdebstrap out of the
# process group that a stop ends.
debian_root_unpacked() {
    local root=$1 mirror=$2 suite=$3
    shift 3
    TMPDIR=$unpacking timeout --foreground $((run_deadline - SECONDS)) mmdebstrap --mode=unshare --variant=minbase \
        --skip=output/dev --include="$(IFS=,; echo "$*")" "$suite" - "$mirror" |
        in_namespace sh -c 'mkdir -m 755 "$1" && tar -x -C "$1"' sh "$root"
}
