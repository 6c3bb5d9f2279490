# The limits of what release/verify-release and release/rebuild-release take
# in from a download before anything proves it: a private copy of its folder
# and of the keyring, each refused, before it is copied, where it is not a
# plain folder or file of sane size, and copied with no link followed and no
# wait without end. Sourced, with bash, with LC_ALL=C.
# shellcheck shell=bash
# shellcheck source=release/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The most a download may hold and take, in bytes and seconds: far more than
# a release needs, and little enough that anything larger or slower is
# refused before it costs more. A file's size is the one it claims, and the
# one its copy has: a reader gets one byte more, never all of it.
keyring_limit=1048576 sums_limit=65536 signature_limit=16384
file_limit=$((256 << 20)) release_limit=$((1 << 30)) entries_limit=256
answer_limit=30 copy_limit=600

# Prints the name $1 as a message can show it, control characters escaped.
shown() { printf '%q' "$1"; }
# Runs the command $2... for at most $1 seconds, since a file system that
# never answers must not keep the tool waiting for ever; in the tool's own
# process group, so that a Ctrl-C stops it at once. A reader that the kernel
# holds in an uninterruptible wait (a FUSE server that never answers) does
# not end even at SIGKILL, and timeout waits for it: stuck_grace seconds
# after that, it is left to the kernel, and the status is stuck_status. Its
# output comes through a pipe of its own, whose reader can always be ended,
# so that the caller's never waits on it.
stuck_grace=10 stuck_status=253
limited() {
    local job held reading ended status=0
    exec {held}<> <(:)
    exec {reading}</dev/fd/"$held"
    timeout --foreground --kill-after=5 "$@" <&0 >&"$held" {held}>&- {reading}<&- &
    job=$!
    exec {held}>&-
    timeout --foreground "$(($1 + 5 + stuck_grace))" cat <&"$reading" || status=$?
    exec {reading}<&-
    # The command itself still there, as bash has not reaped it: stuck. Gone,
    # it ended, and a process that it started held the pipe longer.
    if ((status == 124)) && kill -0 "$job" 2>/dev/null; then
        ended=$(cat "/proc/$job/task/$job/children" 2>/dev/null) || true
        echo "$(basename "$0"): $2 (process ${ended:-$job}) is stuck in the kernel $stuck_grace seconds" \
            "after it was killed, and is left to it" >&2
        return "$stuck_status"
    fi
    status=0
    wait "$job" || status=$?
    return "$status"
}
# Why a command run by `limited` $2 seconds returned the status $1, as the
# end of a sentence.
failed_for() {
    case $1 in
    124 | 137) echo "does not answer within $2 seconds" ;;
    "$stuck_status") echo "does not answer within $2 seconds, and its reader is stuck in the kernel" ;;
    *) echo "cannot be read" ;;
    esac
}
# Whether the paths $1 and $2 name one file.
same_file() {
    local ids
    ids=$(limited "$answer_limit" stat -L -c '%d %i' -- "$1" "$2" 2>/dev/null) || return 1
    [[ ${ids%%$'\n'*} == "${ids#*$'\n'}" ]]
}
# Sets `limit` to the most bytes the release's file $1 may hold.
limit_of() {
    case $1 in
    SHA256SUMS) limit=$sums_limit ;;
    SHA256SUMS.asc) limit=$signature_limit ;;
    *) limit=$file_limit ;;
    esac
}

# Reads the entries of the folder $1 into `entries`, `<type> <size> <name>`
# each, and fails unless it is a folder of regular files only, each with a
# name that neither holds a control character nor begins with a dash, of
# sane sizes, SHA256SUMS and its signature among them. Nothing is read but
# the folder's list.
list_release() {
    local entry name size limit total=0 status=0
    local -A present=()
    name=$(limited "$answer_limit" stat -L -c %F -- "$1" 2>/dev/null) || status=$?
    ((status != 1)) || fail "no release folder $(shown "$1")"
    ((status == 0)) || fail "the release folder $(shown "$1") $(failed_for "$status" "$answer_limit")"
    [[ $name == directory ]] || fail "$(shown "$1") is a $name, not a release folder"
    mapfile -d '' -n "$((entries_limit + 1))" entries < <(limited "$answer_limit" \
        find "$1" -mindepth 1 -maxdepth 1 -printf '%y %s %f\0')
    wait "$!" || status=$?
    ((${#entries[@]} <= entries_limit)) || fail "$(shown "$1") holds more than $entries_limit files"
    ((status == 0)) || fail "the release folder $(shown "$1") $(failed_for "$status" "$answer_limit")"
    for entry in "${entries[@]}"; do
        name=${entry#* * } size=${entry#* } && size=${size%% *}
        [[ $entry == "f "* ]] || fail "the release holds $(shown "$name"), which is not a regular file"
        [[ $name != -* && $name != *[[:cntrl:]]* ]] || fail "the release holds a file named $(shown "$name")"
        limit_of "$name"
        ((size <= limit)) || fail "the release's $(shown "$name") is larger than $limit bytes, far more" \
            "than a release's file of its name holds"
        ((total += size, total <= release_limit)) || fail "the release is larger than $release_limit bytes"
        present[$name]=yes
    done
    [[ -n "${present[SHA256SUMS]:-}" ]] || fail "the release has no SHA256SUMS"
    [[ -n "${present[SHA256SUMS.asc]:-}" ]] || fail "the release has no SHA256SUMS.asc, the signature of SHA256SUMS"
}

# Copies the file $1 into the new file $2 without following a link or
# waiting on a FIFO, at most one byte more than $3 bytes, within $4 seconds.
copy_at_most() {
    limited "$4" dd if="$1" of="$2" bs=1M status=none iflag=nofollow,nonblock,count_bytes count="$(($3 + 1))" conv=excl
}

# Copies the release folder $1 into the new folder $2, which then holds what
# it listed, and fails unless that is as list_release requires. Each file is
# opened without following a link or waiting on a FIFO, and read no further
# than its limit; the whole copy takes at most copy_limit seconds.
private_copy() {
    local entry name size limit copied=0 status=0 end=$((SECONDS + copy_limit))
    list_release "$1"
    mkdir -m 700 "$2"
    for entry in "${entries[@]}"; do
        name=${entry#* * } && limit_of "$name"
        copy_at_most "$1/$name" "$2/$name" "$limit" "$((end > SECONDS ? end - SECONDS : 1))" || status=$?
        ((status == 0)) || fail "the release's $(shown "$name") $(failed_for "$status" "$copy_limit")"
        size=$(stat -c %s -- "$2/$name")
        ((size <= limit)) || fail "the release's $(shown "$name") grows larger than $limit bytes as it is read"
        ((copied += size, copied <= release_limit)) || fail "the release is larger than $release_limit bytes"
    done
}

# Copies the keyring $1 into the file $2, and fails unless it is a regular
# file, not a link, of at most keyring_limit bytes.
copy_keyring() {
    local kind status=0
    kind=$(limited "$answer_limit" stat -c '%F %s' -- "$1" 2>/dev/null) || status=$?
    ((status != 1)) || fail "no keyring $(shown "$1")"
    ((status == 0)) || fail "the keyring $(shown "$1") $(failed_for "$status" "$answer_limit")"
    [[ $kind == "regular file "* || $kind == "regular empty file "* ]] ||
        fail "the keyring $(shown "$1") is a ${kind% *}, not a regular file"
    ((${kind##* } <= keyring_limit)) || fail "the keyring $(shown "$1") is larger than $keyring_limit bytes"
    limited "$answer_limit" dd if="$1" of="$2" bs=64K status=none iflag=nofollow,nonblock,count_bytes \
        count=$((keyring_limit + 1)) conv=excl || status=$?
    ((status == 0)) || fail "the keyring $(shown "$1") $(failed_for "$status" "$answer_limit")"
    (($(stat -c %s -- "$2") <= keyring_limit)) || fail "the keyring $(shown "$1") is larger than $keyring_limit bytes"
}
