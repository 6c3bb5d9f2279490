# What CI's scripts share: how they say what they do and fail, and what they
# stop and remove however they end. Sourced, with bash, from the top of the
# checkout, which `top` names.
# shellcheck shell=bash

# Once, whichever of the files that need it sources it first.
[[ -z "${common_sourced:-}" ]] || return 0
common_sourced=yes

# As git names it, with no symbolic link on the way.
# shellcheck disable=SC2034 # for the files that source this one
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

heading() { printf '\n==> %s\n' "$*"; }
fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Ends the script on INT, TERM and HUP as any end does, through its exit
# trap, which bash runs for no signal that ends it.
ends_on_signals() { trap 'exit 130' INT && trap 'exit 143' TERM && trap 'exit 129' HUP; }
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
# The end of every run, whichever way it ends, which a stop that comes
# meanwhile cannot cut short.
at_exit() {
    local hook group
    trap '' INT TERM HUP
    for hook in "${called_at_exit[@]}"; do "$hook" || true; done
    for group in "${stopped_at_exit[@]}"; do kill -- "-$group" 2>/dev/null || true; done
    rm -rf --one-file-system -- "${removed_at_exit[@]}"
}
removed_at_exit=()
stopped_at_exit=()
called_at_exit=()
