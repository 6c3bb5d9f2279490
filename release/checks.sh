# What release/make-release checks before it builds anything, and how it
# signs: sourced, with bash.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# shellcheck source=release/prerequisites.sh
. "$(dirname "${BASH_SOURCE[0]}")/prerequisites.sh"
# shellcheck source=release/record.sh
. "$(dirname "${BASH_SOURCE[0]}")/record.sh"

# Fails naming what is missing: the packages, and those this system has none
# of; with the signing ones where $1 is true.
check_prerequisites() {
    local packages package unknown=()
    mapfile -t packages < <(build_packages; ! "$1" || signing_packages)
    for package in "${packages[@]}"; do
        is_installed "$package" && continue
        [[ $(apt-cache policy "$package" 2>/dev/null) == *"Candidate: "[0-9]* ]] || unknown+=("$package")
    done
    ((${#unknown[@]} == 0)) || fail "apt knows no package ${unknown[*]} here: a release is made on" \
        "Debian 13 or newer (RELEASING.md), after apt-get update"
    require_packages "${packages[@]}"
}

# Fails where CHANGELOG.md's first section is what is not released yet, as
# cmake/Changelog.cmake reads it, "## [Unreleased]" or "## Unreleased": a
# release names its version and date there instead.
check_changelog() {
    local heading
    heading=$(grep -m 1 '^## ' "$top/CHANGELOG.md") || true
    [[ ! $heading =~ ^'## '(Unreleased|\[Unreleased\])$ ]] || fail "CHANGELOG.md begins with" \
        "\"$heading\", what is not released yet: make it the release's entry, \"## <version> - <YYYY-MM-DD>\"," \
        "with the version of CMakeLists.txt, as RELEASING.md says"
}

# In git: fails where the checkout has changes that the commit lacks, or the
# commit a tag v* of another version than $1; sets SOURCE_DATE_EPOCH, where it
# is not set, to the commit's time. Outside git, it must be set.
check_sources() {
    local version=$1
    if ! in_git; then
        [[ -n "${SOURCE_DATE_EPOCH:-}" ]] ||
            fail "outside a git checkout, set SOURCE_DATE_EPOCH to the time of the release's sources"
        return 0
    fi
    git -C "$top" diff --quiet HEAD -- || fail "the checkout has changes that are not committed"
    local tag
    for tag in $(git -C "$top" tag --points-at HEAD --list 'v*'); do
        [[ $tag == "v$version" ]] || fail "the commit is tagged $tag, but its version is $version (v$version)"
    done
    : "${SOURCE_DATE_EPOCH:=$(git -C "$top" log -1 --format=%ct)}"
}

# Sets DEBFULLNAME and DEBEMAIL to whom the release names as its maintainer,
# as the packages do; fails where no one is named, or where the name or the
# address holds what the packages cannot carry as plain text. $1 is the
# release's sources, at a path that CMake's scripts can take unquoted.
choose_maintainer() {
    local packager
    packager=$(cmake -Dsource="$top" -P "$1/cmake/Packager.cmake") ||
        fail "the release cannot name its maintainer as cmake/Packager.cmake says above"
    [[ $packager =~ ^(.+)\ \<(.+)\>$ ]] || fail "no one is named to have made the release:" \
        "set DEBFULLNAME and DEBEMAIL, or git's user.name and user.email"
    export DEBFULLNAME=${BASH_REMATCH[1]} DEBEMAIL=${BASH_REMATCH[2]}
}

# Prints TMPDIR, or /tmp, with no symbolic link on the way, and fails where
# the builds cannot be made in it: rpmbuild builds in no path with a space,
# CMake's lists split at a ";", and CPack's quoting breaks at quotes, so only
# letters, digits and / . _ + - are taken.
choose_temporary() {
    local temporary
    temporary=$(cd "${TMPDIR:-/tmp}" 2>/dev/null && pwd -P) || fail "TMPDIR names no folder: ${TMPDIR:-}"
    [[ $temporary =~ ^[A-Za-z0-9/._+-]+$ ]] || fail "TMPDIR is $temporary, which the builds cannot be made in:" \
        "name a folder whose path has only letters, digits and / . _ + -"
    echo "$temporary"
}

# Fails where dist/ could not be replaced once the release is made: where the
# checkout's folder is not writable, dist/ is no folder, or a folder in it
# cannot be emptied.
check_dist() {
    local dist=$top/dist stuck
    [[ -w "$top" ]] || fail "$top is not writable, for dist/ and the copy that replaces it"
    [[ -e "$dist" || -L "$dist" ]] || return 0
    [[ -d "$dist" && ! -L "$dist" ]] || fail "$dist is no folder, which the release replaces"
    stuck=$(find "$dist" -type d \( ! -writable -o ! -executable -o ! -readable \) -print -quit 2>&1) || true
    [[ -z "$stuck" ]] || fail "dist/ cannot be replaced, since this folder in it cannot be emptied: $stuck"
}

# Runs gpg with the options $2... as the key $1 signs, with a digest that
# the proofs take whatever gpg's settings prefer.
sign_as() { gpg --batch --yes --armor --digest-algo SHA512 --local-user "$1" "${@:2}"; }
# Signs the file $1 into $2 with the maintainer's key, as debsign chooses it,
# with gpg's options $3... beside.
sign() { sign_as "${DEBSIGN_KEYID:-<$DEBEMAIL>}" "${@:3}" --output "$2" --detach-sign "$1"; }

# Signs the file $1 into $2 as sign does, and fails where it cannot, saying
# why by gpg's status lines, kept in the folder $3 with its messages, and
# where there is no key, what else to do, $4: where the key is there but its
# passphrase was not given, making one anew would not help.
sign_trial() {
    local key=${DEBSIGN_KEYID:-<$DEBEMAIL>} code=
    sign "$1" "$2" --status-fd 3 3>"$3/gpg.status" 2>"$3/gpg.log" && return 0
    code=$(awk '$2 == "FAILURE" || $2 == "ERROR" { code = $NF } END { print code }' "$3/gpg.status")
    # The status gives gpg-error's code below its source, in the low 16 bits.
    [[ $code =~ ^[0-9]+$ ]] && code=$((code & 65535))
    local next="run this where gpg can ask for it, from a terminal of this account's own, with GPG_TTY=\$(tty), "
    next+="or preset the passphrase in gpg-agent (gpg-preset-passphrase), and try again"
    case $code in
        17 | 9) fail "no secret key of $key signs here: $(cat "$3/gpg.log")"$'\n'"make one as RELEASING.md" \
            "says, or name another in DEBSIGN_KEYID${4:-}" ;;
        32870) fail "the key of $key asks for its passphrase, but gpg has no terminal to ask on: $next" ;;
        85) fail "the key of $key asks for its passphrase, but gpg has no pinentry to ask with: $next" ;;
        99) fail "the passphrase of the key of $key was not given: its prompt was cancelled; $next" ;;
        62) fail "the passphrase of the key of $key was not given: its prompt timed out; $next" ;;
        11) fail "the passphrase given for the key of $key is not its passphrase: try again" ;;
    esac
    fail "the key of $key cannot sign here: $(cat "$3/gpg.log")"
}

# Fails before anything is built where the maintainer's key cannot sign, if
# $1 is true, with the new files of the trial in the folder $2.
check_key() {
    ! "$1" || sign_trial /dev/null "$2/trial.asc" "$2" "; release/make-release --unsigned makes all but the signature"
}
