# Where release/publish puts its tree: a folder that no account but the
# maintainer's (and root) can write, held for one run by a lock that no
# other account can take, and the new tree put in place of the old, or of
# nothing, in one step of the kernel's. Sourced, with bash, with LC_ALL=C.
# shellcheck shell=bash
# shellcheck source=release/limits.sh
. "$(dirname "${BASH_SOURCE[0]}")/limits.sh"
# shellcheck source=release/jobs.sh
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"

# Renames $2 to $3 in one step, as renameat2 with the flag $1: exchange,
# where both must be there, or noreplace, where $3 must not be. mv before
# coreutils 9.5 (Debian 12) can do neither, so python3 asks the C library,
# isolated (-I) from the environment's Python settings.
# Returns 3 where the kernel or the file system cannot, 4 where $3 is there
# already, 1 on any other failure; the reason in `said`.
renamed() {
    local status=0
    said=$(python3 -I -c 'import ctypes, errno, os, sys
flags = {"noreplace": 1, "exchange": 2}[sys.argv[1]]
libc = ctypes.CDLL(None, use_errno=True)
if libc.renameat2(-100, os.fsencode(sys.argv[2]), -100, os.fsencode(sys.argv[3]), flags) == 0:
    sys.exit(0)
code = ctypes.get_errno()
print(os.strerror(code))
sys.exit(3 if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP) else 4 if code == errno.EEXIST else 1)' \
        "$@" 2>&1) || status=$?
    return "$status"
}

# Fails unless the folder $1, in which the new tree is made, can take it in
# place of the old in one step, as two folders in it show.
check_exchange() {
    local status=0
    mkdir "$1/one" "$1/other"
    renamed exchange "$1/one" "$1/other" && renamed noreplace "$1/one" "$1/gone" || status=$?
    ((status != 3)) || fail "the file system of $(dirname -- "$1") cannot exchange two folders in one step" \
        "($said), as the new tree takes the old one's place: publish into a folder on a local file system" \
        "(ext4, XFS, Btrfs, tmpfs), and copy it from there to where it is served"
    ((status == 0)) || fail "$(shown "$1") cannot take the new tree: $said"
    rmdir "$1/gone" "$1/other"
}

# Puts the tree $1 in place of the folder $2, which was there when the run
# began if $3 is true, in one step: the old tree is then at $1, and goes
# with the run. A name taken meanwhile is refused, as it is. No stop is
# taken from here on: the run ends with one tree or the other in place.
put_in_place() {
    local status=0
    trap '' INT TERM HUP
    if "$3"; then renamed exchange "$1" "$2" || status=$?; else renamed noreplace "$1" "$2" || status=$?; fi
    ((status != 4)) || fail "$(shown "$2") was made while the run made its tree, and is left as it is: look" \
        "at what it holds, and publish again"
    ((status == 0)) || fail "the new tree cannot take the place of $(shown "$2"): $said"
}

# Prints another account than this one that the group $1 holds, if any.
other_member() {
    local members member
    members=$(getent group "$1" | cut -d: -f4 | tr , '\n'
        getent passwd | awk -F: -v group="$1" '$4 == group { print $1 }') || true
    for member in $members; do [[ $member == "$(id -un)" ]] || { echo "$member" && return 0; }; done
    return 1
}

# Fails where an account other than this one and root could move a folder
# above the folder $1 away, and put one of its own at its name: only one
# of theirs, or one whose sticky bit keeps them from what is not theirs.
check_ancestors() {
    local folder=$1 owner mode
    while [[ $folder != / ]]; do
        folder=$(dirname -- "$folder")
        read -r owner mode < <(stat -c '%u %a' -- "$folder")
        ((owner == EUID || owner == 0)) && ((8#$mode & 8#1000 || !(8#$mode & 8#022))) || fail "$folder," \
            "above $1, is not only $(id -un)'s and root's to change, and another account could put a folder of" \
            "its own in its place: publish into a folder whose every folder above is yours or root's alone"
    done
}

# Fails where an account other than this one and root could write the
# folder $1, and so take the name of the tree in it, or of its lock, or
# could move a folder above it.
check_parent() {
    local owner group mode other
    check_ancestors "$1"
    read -r owner group mode < <(stat -c '%u %g %a' -- "$1")
    ((owner == EUID || owner == 0)) || fail "$1 belongs to $(id -nu "$owner" 2>/dev/null || echo "$owner"), not to" \
        "$(id -un), and that account could take the place of the tree in it: publish into a folder of your own"
    ((!(8#$mode & 8#002))) || fail "$1 is writable by every account, any of which could take the name of" \
        "the tree in it$( ((!(8#$mode & 8#1000))) || echo " (its sticky bit keeps others from what is there, not" \
        "from a name that is free)"): publish into a folder that only you can write (chmod o-w, or a folder in" \
        "your home)"
    ((8#$mode & 8#020)) || return 0
    # With an access list, the group's bits are the most that any named account or group may have.
    [[ $(ls -ld -- "$1") != ??????????+* ]] || fail "$1 has an access list that may let other accounts write" \
        "it: publish into a folder that only you can write (setfacl -b, chmod g-w)"
    other=$(other_member "$group") || return 0
    fail "$1 is writable by the group $(getent group "$group" | cut -d: -f1), which $other is in too, who could" \
        "take the name of the tree in it: publish into a folder that only you can write (chmod g-w)"
}

# Holds the repositories' folder $1 for this run alone by a lock of this
# account's: the file .<name>.lock beside it, mode 600, which no other
# account can make there (check_parent) nor open; it goes with the run,
# which a stop meanwhile ends once it is registered.
hold_lock() {
    local file mask
    file=$(dirname -- "$1")/.$(basename -- "$1").lock mask=$(umask)
    [[ ! -L "$file" ]] || fail "$(shown "$file"), the lock of $(shown "$1"), is a link: remove it"
    hold_stops
    umask 077
    { exec {lock}>>"$file"; } 2>/dev/null || fail "$(shown "$file") cannot be opened, to hold $(shown "$1") for" \
        "this run alone"
    umask "$mask"
    [[ -f "$file" && -O "$file" ]] || fail "$(shown "$file"), the lock of $(shown "$1"), is no file of" \
        "$(id -un)'s: remove it"
    flock -n "$lock" || fail "another release/publish runs in $(dirname -- "$1")"
    # A run that ended meanwhile has removed the file that this one opened.
    [[ "$file" -ef "/dev/fd/$lock" ]] || fail "another release/publish runs in $(dirname -- "$1")"
    remove_at_exit "$file"
    release_stops
}
