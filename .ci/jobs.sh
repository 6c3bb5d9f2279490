# CI's jobs, each in a process group of its own: the cross-builds' pool, and
# the stages and proofs in the background, each with its status kept.
# Sourced, with bash.
# shellcheck shell=bash
# shellcheck source=.ci/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The jobs still running, by their process groups, each with its name; a job
# leaves once it is waited for.
declare -A jobs_running=()

# Holds a stop (INT, TERM or HUP) that comes from now on, until
# release_stops acts on it, so that what is made or started meanwhile is
# registered to be removed or stopped first.
hold_stops() {
    held="" stops_before=$(trap -p INT TERM HUP)
    trap 'held=INT' INT && trap 'held=TERM' TERM && trap 'held=HUP' HUP
}
# Acts on the stop held, as the traps there were before, which it sets again.
release_stops() {
    trap - INT TERM HUP
    eval "$stops_before"
    [[ -z "$held" ]] || kill -s "$held" "$BASHPID"
}

# Runs the command before -- once for each name after it, with the name as
# its last argument, no input, and its output in the file <name>.log of the
# folder $2; at most $1 at a time (0: all at once). Prints each name as its
# job ends; at the first that fails, shows its output and fails, the others
# stopped by stop_jobs, which the caller has called at exit.
#   run_jobs LIMIT FOLDER COMMAND... -- NAME...
run_jobs() {
    local limit=$1 folder=$2 job=() name
    shift 2
    while [[ $1 != -- ]]; do job+=("$1") && shift; done
    shift
    for name in "$@"; do
        hold_stops
        set -m
        "${job[@]}" "$name" >"$folder/$name.log" 2>&1 </dev/null &
        jobs_running[$!]=$name
        set +m
        release_stops
        ((limit == 0 || ${#jobs_running[@]} < limit)) || wait_for_job "$folder"
    done
    while ((${#jobs_running[@]} > 0)); do wait_for_job "$folder"; done
}

# Waits for the next job to end, prints its name, and fails, showing its
# output in the folder $1, where it failed.
wait_for_job() {
    local status=0 finished name
    wait -n -p finished "${!jobs_running[@]}" || status=$?
    name=${jobs_running[$finished]} && unset "jobs_running[$finished]"
    ((status == 0)) || { cat "$1/$name.log" >&2; fail "$name failed"; }
    echo "$name"
}

# Runs the command $2... and keeps its status in the file $1 once it has
# ended, for wait_kept, when started in the background: bash forgets the
# status of a child that ended long before it is waited for once a later
# child of its is given the same process id, as ids wrap around on a busy
# machine. The command runs in a subshell of its own, so that its traps are
# its own, waited for at once; a stop meanwhile ends this shell with no
# status kept, which wait_kept then has from wait.
keeping_status() {
    local status=0
    ("${@:2}") &
    wait "$!" || status=$?
    echo "$status" >"$1"
    return "$status"
}
# Waits for the job $1 started with keeping_status, its status kept in the
# file $2, and returns that status.
wait_kept() {
    local status=0
    wait "$1" 2>/dev/null || status=$?
    [[ ! -s "$2" ]] || status=$(<"$2")
    return "$status"
}

# Stops the jobs still running, each process group whole, and waits until
# every process of them has ended, so that none writes into a folder as it
# is removed; a stop that comes meanwhile cannot cut that short.
stop_jobs() { stop_groups "${!jobs_running[@]}"; }
# Stops the process groups $@ of this shell's children so.
stop_groups() {
    local group
    trap '' INT TERM HUP
    for group in "$@"; do kill -TERM -- "-$group" 2>/dev/null || true; done
    for group in "$@"; do
        wait "$group" 2>/dev/null || true
        for _ in {1..50}; do
            kill -0 -- "-$group" 2>/dev/null || continue 2
            sleep 0.1
        done
        kill -KILL -- "-$group" 2>/dev/null || true
    done
}
