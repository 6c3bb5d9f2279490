# The dates of the repositories' tree that release/publish makes: the time
# of the publish, never before the tree it replaces, for as long as
# --valid-for says; and the releases' own, none of which may be ahead of the
# clock. Sourced, with bash, with LC_ALL=C; it sets `epoch`, `signed_at`,
# `dated_by` and `valid_until` for release/publish and release/repositories.sh.
# shellcheck shell=bash disable=SC2034
# shellcheck source=release/pool.sh
. "$(dirname "${BASH_SOURCE[0]}")/pool.sh"

# Prints the time $1, in seconds since 1970, as a person reads it.
utc() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }

# Fails where the time $1, which $2 names, is ahead of the clock by more than $3 seconds.
expect_not_ahead() {
    (($1 <= $(date +%s) + $3)) || fail "$2 is dated $(utc "$1"), ahead of this machine's clock by more than $3 seconds"
}

# Fails unless $1, what --valid-for gives, is a number of days, or nothing.
expect_days() {
    [[ -z $1 || $1 =~ ^[1-9][0-9]{0,3}$ ]] || fail "--valid-for takes a number of days, 1 to 9999, not $(shown "$1")"
}

# Sets `replaced` to the Date of the tree in the folder $1, read from its
# InRelease once gpgv finds it signed by a key of the keyring $2, in the new
# folder $3; $4, if given, tells the keyring.
replaced_date() {
    local signed=$1/apt/dists/stable/InRelease status=0 line
    mkdir -m 700 "$3"
    import_keyring "$2" "$3"
    copy_at_most "$signed" "$3/InRelease" "$file_limit" "$copy_limit" 2>/dev/null || status=$?
    ((status == 0)) || fail "$(shown "$signed") $(failed_for "$status" "$copy_limit")"
    limited "$gpgv_limit" gpgv --keyring "$3/keyring.gpg" --status-fd 3 --output "$3/Release" "$3/InRelease" \
        3>"$3/status" >"$3/gpgv.log" 2>&1 </dev/null && grep -q '^\[GNUPG:\] VALIDSIG ' "$3/status" ||
        fail "$(shown "$signed") is no good signature by ${4:-a key of $(shown "$2")}: $(cat "$3/gpgv.log")"
    line=$(grep -m 1 '^Date: ' "$3/Release") || true
    [[ $line =~ ^Date:\ [A-Z][a-z]{2},\ [0-9]{2}\ [A-Z][a-z]{2}\ [0-9]{4}\ [0-9:]{8}\ (\+0000|UTC|GMT)$ ]] &&
        replaced=$(date -u -d "${line#Date: }" +%s 2>/dev/null) ||
        fail "$(shown "$signed") gives no date of the tree as its Date: $(shown "$line")"
}

# Sets `epoch`, the date of the new tree, to the time of this publish:
# SOURCE_DATE_EPOCH where it is set, that the same releases at the same date
# give the same bytes, else the clock; and `signed_at` to the later of it
# and the newest release's signature, at which the key surely was, since gpg
# signs at no time before a key was made. Refuses a date before `replaced`,
# that of the tree it replaces: to a client that has seen that tree, the new
# one would look older, as a tree served again after it would; taking the
# later date instead would hide a wrong clock or SOURCE_DATE_EPOCH.
date_tree() {
    local by="the clock"
    epoch=$(date +%s)
    if [[ -n "${SOURCE_DATE_EPOCH:-}" ]]; then
        [[ $SOURCE_DATE_EPOCH =~ ^[0-9]{1,12}$ ]] ||
            fail "SOURCE_DATE_EPOCH is no time in seconds since 1970: $(shown "$SOURCE_DATE_EPOCH")"
        # apt takes no tree dated ahead of its clock.
        expect_not_ahead "$SOURCE_DATE_EPOCH" SOURCE_DATE_EPOCH "$skew_limit"
        epoch=$SOURCE_DATE_EPOCH by=SOURCE_DATE_EPOCH
    fi
    ((epoch >= replaced)) || fail "the tree in place is dated $(utc "$replaced"), later than this publish," \
        "$(utc "$epoch") by $by: clients that have it would take the new tree for an older one; publish at that" \
        "time or later"
    ((signed_at >= epoch)) || signed_at=$epoch
    dated_by=$by
    valid_until=()
    [[ -n "$valid_for" ]] || return 0
    # apt-ftparchive writes the field only with a ValidTime, counted from its own clock, not the Date.
    valid_until=(-o "APT::FTPArchive::Release::ValidTime=$((valid_for * 86400))"
        -o "APT::FTPArchive::Release::Valid-Until=$(date -u -R -d "@$((epoch + valid_for * 86400))")")
}
