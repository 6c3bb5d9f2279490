# The user's own subordinate ids, which its sandboxes' user namespaces are
# made of (release/sandbox.sh). Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Prints the first id and the count of the user's first range in the file
# $1, /etc/subuid or /etc/subgid, whose line names it or its id, as
# newuidmap and newgidmap read them.
subordinate_range() {
    awk -F: -v user="$(id -un)" -v id="$(id -u)" '$1 == user || $1 == id { print $2, $3; exit }' "$1" 2>/dev/null
}

# unshare's options that map the user's first range of subordinate user and
# group ids, from 0 on. Not --map-auto: util-linux 2.38's, run as root,
# takes the first line of /etc/subuid, whoever's it is, which newuidmap then
# refuses. The ranges are given as outer,inner,count, which 2.38 reads and
# later versions still do. Where the user has none, --map-auto, which
# fails, saying so.
namespace_map() {
    local first count kind
    namespace_options=()
    for kind in users:/etc/subuid groups:/etc/subgid; do
        first='' count=''
        read -r first count < <(subordinate_range "${kind#*:}") || true
        [[ $first =~ ^[0-9]+$ && $count =~ ^[0-9]+$ ]] || { namespace_options=(--map-auto) && return 0; }
        namespace_options+=("--map-${kind%%:*}=$first,0,$count")
    done
}
namespace_map

# Runs the command $@ as root of a new namespace of the user's first range of subordinate ids alone.
in_namespace() { unshare "${namespace_options[@]}" --setuid 0 --setgid 0 -- "$@"; }

# Fails, saying how to get one, unless the user has a first range of 65536
# subordinate user and group ids, which a Debian root's accounts need.
require_subordinate_ids() {
    local user file count
    user=$(id -un)
    for file in /etc/subuid /etc/subgid; do
        count='' && read -r _ count < <(subordinate_range "$file") || true
        [[ $count =~ ^[0-9]+$ ]] && ((count >= 65536)) || fail "$user has no range of 65536 subordinate ids in" \
            "$file, which its sandboxes are made of: give it one that no other account has, as root, with" \
            "usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $user, or a line" \
            "$user:100000:65536 in /etc/subuid and /etc/subgid"
    done
}
