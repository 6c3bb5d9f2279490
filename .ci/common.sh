# What CI's and the release's scripts share; sourced, with bash, from the top
# of the checkout, which `top` names.
# shellcheck shell=bash

# Once, whichever of the files that need it sources it first.
[[ -z "${common_sourced:-}" ]] || return 0
common_sourced=yes

# As git names it, with no symbolic link on the way.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
targets_table=$top/release/targets
# Whether this tree is a git checkout of its own, rather than a source
# archive unpacked.
in_git() { [[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) == "$top" ]]; }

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
