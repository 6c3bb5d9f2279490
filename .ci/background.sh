# CI's stages in fresh roots, which run in the background: each Debian
# suite's root made once a run and copied for each stage, each stage in a
# process group of its own, stopped, and waited for, when the run ends.
# Sourced by .ci/stages.sh, with bash.
# shellcheck shell=bash
# shellcheck source=.ci/roots.sh
. .ci/roots.sh
# shellcheck source=.ci/jobs.sh
. .ci/jobs.sh

# The stages running in the background, by name: their process groups, and
# the files that keep their statuses.
declare -A background_stages=() background_statuses=()
run_stage() { ends_on_signals && removed_at_exit=() stopped_at_exit=() called_at_exit=() && timed "$1"; }

# Runs the stage $1, then prints how long it took, for budgets to be read
# off a log.
timed() {
    local start=$SECONDS
    "$1"
    heading "stage $1: $((SECONDS - start)) s"
}

# Starts the stage $1 in the background, in a process group of its own, its
# output in the file $2. A stop that comes meanwhile waits until the stage
# is registered to be stopped. The stage stops and removes only its own.
start_in_background() {
    local held=""
    if [[ -z "${ci_roots:-}" ]]; then
        ci_roots=$(mktemp -d /var/tmp/liikuja-ci-roots.XXXXXXXX) # on disk, which /tmp may not be
        remove_at_exit "$ci_roots"
        # As the roots in it: apt's own account downloads into them.
        chmod 755 "$ci_roots"
        call_at_exit stop_stages
    fi
    trap 'held=130' INT && trap 'held=143' TERM && trap 'held=129' HUP
    set -m
    keeping_status "$2.status" run_stage "$1" </dev/null >"$2" 2>&1 &
    background_stages[$1]=$! background_statuses[$1]=$2.status
    set +m
    ends_on_signals
    [[ -z "$held" ]] || exit "$held"
}
# Waits for the stage $1 in the background, and returns its status.
wait_for_stage() {
    local status=0
    wait_kept "${background_stages[$1]}" "${background_statuses[$1]}" || status=$?
    unset "background_stages[$1]"
    return "$status"
}
# Before the run's roots are removed: no stage may still write in them.
stop_stages() { stop_groups "${background_stages[@]}"; }

# Runs this script's stages $4... in a fresh root of Debian's suite $2, called
# $1, a copy of the suite's root for this run. Where $3 is "may-be-gone" and
# the mirror no longer has the suite, it says so and goes on.
in_root() {
    local name=$1 suite=$2 gone=$3 root status=0
    shift 3
    suite_root "$name" "$suite" || status=$?
    ((status != 2)) || [[ $gone == may-be-gone ]] || fail "the mirror has no $name ($suite)"
    ((status == 0 || status == 2)) || fail "no $name root was made"
    if ((status == 2)); then
        echo "$name is no longer on the mirror: its stages are not run; the README says when they last passed"
        return 0
    fi
    heading "A fresh $name root, a copy of the run's own"
    root=$(mktemp -d "$ci_roots/stage.XXXXXXXX")
    remove_at_exit "$root"
    cp -a --reflink=auto "$ci_roots/$suite/." "$root"
    # The commit, with git's own files, for its release.
    git clone --quiet "$top" "$root/src"
    root_environment=(CI=true CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL"
        SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" DEBFULLNAME="$DEBFULLNAME" DEBEMAIL="$DEBEMAIL")
    enter_root "$root" bash /src/.ci/run "$@"
    rm -rf --one-file-system "$root"
}

# Makes the root of Debian's suite $2, called $1, that this run's stages
# copy: the first stage to need it makes it, while any other waits for it.
# Returns fresh_root's status, which the suite's file `status` keeps.
suite_root() {
    local name=$1 suite=$2 lock start=$SECONDS status=0
    exec {lock}>"$ci_roots/$suite.lock"
    flock "$lock"
    if [[ ! -e "$ci_roots/$suite.status" ]]; then
        heading "A fresh $name root for the run's stages, from the mirror apt is configured with"
        # Its own exit removes what it made, whichever way it ends; the lock
        # is the stage's alone, released as the stage ends. With python3,
        # which release/tables, that names what each stage installs, runs on.
        (ends_on_signals && removed_at_exit=() stopped_at_exit=() called_at_exit=() &&
            fresh_root "$suite" "$ci_roots/$suite" python3) {lock}>&- || status=$?
        echo "$status" >"$ci_roots/$suite.status"
        heading "$name root: $((SECONDS - start)) s"
    fi
    exec {lock}>&-
    return "$(<"$ci_roots/$suite.status")"
}
