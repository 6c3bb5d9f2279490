# Where the repositories are served, which the users' files liikuja.sources
# and liikuja.repo name: given to release/publish, or else kept from the
# tree it replaces, since a tree that named another would reach none of its
# users. Sourced, with bash, with LC_ALL=C.
# shellcheck shell=bash
# shellcheck source=release/limits.sh
. "$(dirname "${BASH_SOURCE[0]}")/limits.sh"

# The project has no home yet: until it has, a name that can never be one
# (.invalid is reserved) stands for it.
home=https://liikuja.invalid

# Prints the URL $1 without its last "/", or fails where it is none that
# the users' files can name as it is; $2 says where it is from. It has only
# a scheme, a host and port, and a path, of letters, digits, "." "_" "~"
# "-" "/" and %-escapes: dnf expands "$" in liikuja.repo, and quotes, "#"
# or ";" would end or split a line of either file.
checked_url() {
    local path='(/([A-Za-z0-9._~/-]|%[0-9A-Fa-f]{2})*)'
    [[ $1 =~ ^(https?|file):// ]] ||
        fail "the URL $(shown "$1")${2:+ that $2 names} is no https://, http:// or file:// URL"
    [[ $1 =~ ^https?://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?$path?$ || $1 =~ ^file://$path$ ]] ||
        fail "the URL $(shown "$1")${2:+ that $2 names} holds more than a scheme, a host and port, and a path" \
            "of letters, digits, \".\", \"_\", \"~\", \"-\", \"/\" and %-escapes, which the users' files can name as it is"
    echo "${1%/}"
}

# Prints what the one line of the file $1 that begins with $2 holds beside,
# or fails naming the tree's file $3 where it has none, or more than one.
only_field() {
    local lines
    [[ -f "$1" && ! -L "$1" ]] || fail "the published tree has no file $3, which names the URL its users reach it by"
    lines=$(grep -c "^$2" "$1") || true
    ((lines == 1)) || fail "$3 of the published tree has $lines lines that begin \"$2\", not one, to name its URL by"
    sed -n "s|^$2||p" "$1"
}

# Prints the URL that the users' files of the published tree $1 name, or
# fails where they name none, or not the same one. Each failure in a $(...)
# ends the run: errexit does not reach into one.
tree_url() {
    local sources repo
    sources=$(only_field "$1/liikuja.sources" "URIs: " liikuja.sources) || exit
    repo=$(only_field "$1/liikuja.repo" baseurl= liikuja.repo) || exit
    [[ $sources == */apt/ ]] || fail "liikuja.sources of the published tree names $(shown "$sources"), no apt/ of the tree"
    sources=$(checked_url "${sources%apt/}" liikuja.sources) || exit
    [[ $repo == "$sources/rpm/" ]] || fail "liikuja.sources and liikuja.repo" \
        "of the published tree name other URLs, $(shown "$sources/apt/") and $(shown "$repo"): the tree cannot" \
        "tell where its users reach it; name it with --url"
    echo "$sources"
}

# Sets `url` to where the repositories in the folder $1 are served: the URL
# `url` given, or else that of the tree published there; says where that
# changes, and where it is the placeholder, which no user can reach. Given
# one, a tree whose files name none is replaced all the same: it is why.
choose_url() {
    local old=
    if [[ -d "$1/releases" && ! -L "$1/releases" ]]; then
        if [[ -z $url ]]; then
            old=$(tree_url "$1") || exit
        else
            old=$(tree_url "$1" 2>/dev/null) || old="no one URL"
        fi
    fi
    if [[ -z $url && -n $old ]]; then
        url=$old
        echo "the repositories stay at $url, which the users' files of the published tree name"
    elif [[ -n $old && $url != "$old" ]]; then
        echo "the repositories move from $old to $url: the users' files of the new tree name it, and those" \
            "who installed the old ones reach no new release until they install the new"
    elif [[ -z $url ]]; then
        url=$home
        echo "$(basename "$0"): no --url is given: the users' files name $url, which stands for the project's" \
            "home until it has one, and which no user can reach: name where the tree is served with --url" >&2
    fi
}
