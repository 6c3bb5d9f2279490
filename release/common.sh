# What CI's and the release's scripts share; sourced, with bash, from the top
# of the checkout, which `top` names.
# shellcheck shell=bash

# Once, whichever of the files that need it sources it first.
[[ -z "${common_sourced:-}" ]] || return 0
common_sourced=yes

# As git names it, with no symbolic link on the way.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
targets_table=$top/release/targets

heading() { printf '\n==> %s\n' "$*"; }
fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Prints the lines of the targets table, its header first, without its
# comments and empty lines.
table_lines() { grep -v -e '^#' -e '^[[:space:]]*$' "$targets_table"; }
# Prints the rows of the table, one target a line, without its header.
targets() { table_lines | tail -n +2; }
# The names of the table's columns, from its header.
read -r -a target_columns < <(table_lines | head -n 1)
# Reads the next row of the table from standard input, or from the file
# descriptor $1, into the associative array `row`, by the columns' names.
declare -A row
# shellcheck disable=SC2120
read_target() {
    local fields index
    read -r ${1:+-u "$1"} -a fields || return 1
    row=()
    for index in "${!target_columns[@]}"; do row[${target_columns[$index]}]=${fields[$index]}; done
}
# Reads the row of the target $1 into `row`; fails where the table has none.
target_row() {
    while read_target; do
        [[ ${row[target]} != "$1" ]] || return 0
    done < <(targets)
    fail "release/targets has no row $1"
}
# Prints the Debian packages that build the targets, one a line.
target_packages() { targets | while read_target; do tr , '\n' <<<"${row[packages]}"; done; }
# Prints how a program is run of the target whose column $1 is $2.
runs_where() {
    targets | while read_target; do [[ ${row[$1]} != "$2" ]] || { echo "${row[runs]}" && break; }; done
}

# Prints the Debian packages that the roles $@ of release/prerequisites
# need, one a line; fails on a role that the table does not name.
role_packages() {
    local role line fields found
    for role in "$@"; do
        found=no
        while read -r line; do
            read -r -a fields <<<"$line"
            [[ ${fields[0]} == "$role" ]] || continue
            printf '%s\n' "${fields[@]:1}"
            found=yes
        done < <(grep -v -e '^#' -e '^[[:space:]]*$' "$top/release/prerequisites" | tail -n +2)
        [[ $found == yes ]] || fail "release/prerequisites names no role $role"
    done
}

# Whether the Debian package $1 is installed.
is_installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == *"ok installed" ]]; }

# Prints those of the Debian packages $@ that are not installed, one a line.
missing_packages() {
    local package
    for package in "$@"; do
        is_installed "$package" || echo "$package"
    done
}

# Fails naming those of the Debian packages $@ that are not installed.
require_packages() {
    local missing
    missing=$(missing_packages "$@")
    [[ -z "$missing" ]] || fail "install the Debian packages this needs first: ${missing//$'\n'/ }"
}

# Removes the folders $@ when the script ends, whichever way it ends.
remove_at_exit() {
    removed_at_exit+=("$@")
    trap at_exit EXIT
}
# Stops the process groups $@ when the script ends, whichever way it ends.
stop_at_exit() {
    stopped_at_exit+=("$@")
    trap at_exit EXIT
}
# Calls the functions $@ when the script ends, whichever way it ends.
call_at_exit() {
    called_at_exit+=("$@")
    trap at_exit EXIT
}
at_exit() {
    local hook group
    for hook in "${called_at_exit[@]}"; do "$hook" || true; done
    for group in "${stopped_at_exit[@]}"; do kill -- "-$group" 2>/dev/null || true; done
    rm -rf --one-file-system -- "${removed_at_exit[@]}"
}

# apt-get, quietly, waiting up to ten minutes for its lock, which a new
# machine's unattended upgrades can hold for their first minutes.
apt_get() { apt-get -qq -o DPkg::Lock::Timeout=600 "$@" >/dev/null; }

# Installs whichever of the named Debian packages are missing.
install_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    ((${#missing[@]} > 0)) || return 0
    echo "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # A testing root's Release files can be older than apt would otherwise take.
    apt_get update -o Acquire::Check-Valid-Until=false
    apt_get install -y --no-install-recommends "${missing[@]}"
}

# Installs whichever of the packages that the roles $@ of
# release/prerequisites need are missing.
install_roles() {
    local packages
    packages=$(role_packages "$@")
    mapfile -t packages <<<"$packages"
    install_packages "${packages[@]}"
}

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
removed_at_exit=()
stopped_at_exit=()
called_at_exit=()
