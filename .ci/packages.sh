# Which Debian packages CI's stages need, from release/prerequisites and
# release/targets as release/tables reads them, whether they are installed,
# and their installation. Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=.ci/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Prints the Debian packages that the roles $@ of release/prerequisites
# need, one a line; fails on a role that the table does not name.
role_packages() { "$top/release/tables" packages "$@"; }

# Whether the Debian package $1 is installed.
is_installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == *"ok installed" ]]; }

# Prints those of the Debian packages $@ that are not installed, one a line.
missing_packages() {
    local package
    for package in "$@"; do
        is_installed "$package" || echo "$package"
    done
}

# apt-get, quietly, one at a time: it waits up to ten minutes for any other
# apt_get of this system to end, as long again for dpkg's lock, which a new
# machine's unattended upgrades can hold for their first minutes, and as long
# for the lock of the package lists, which DPkg::Lock::Timeout does not cover
# and another program's update may hold: apt says so, and is tried again. The
# lock of these scripts' own is taken on the lists' folder, which is there
# wherever apt is: apt locks files in it, never it.
apt_get() {
    local status errors tries=0
    while :; do
        status=0
        errors=$(flock --wait 600 --conflict-exit-code 75 --close /var/lib/apt/lists env LC_ALL=C \
            apt-get -qq -o DPkg::Lock::Timeout=600 "$@" 2>&1 >/dev/null) || status=$?
        ((status == 100 && tries++ < 120)) && [[ $errors == *"Could not get lock /var/lib/apt/lists/"* ]] ||
            break
        sleep 5
    done
    [[ -z "$errors" ]] || printf '%s\n' "$errors" >&2
    ((status != 75)) || fail "another apt-get of these scripts held the lock for ten minutes"
    return "$status"
}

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
