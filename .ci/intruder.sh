# CI's intruder: the account nobody, as a local user would, watching every
# folder for temporary files while the runs of the release's tools go on,
# and trying to reach into theirs. Sourced by .ci/run from the top of the
# checkout, after .ci/release.sh.
# shellcheck shell=bash
# shellcheck source=.ci/release.sh
. .ci/release.sh

# The top folders of the runs, as the tools name them, which hold their
# files and roots, and release/publish's folder beside the tree it replaces.
run_names=(liikuja-verify liikuja-roots liikuja-unpacking liikuja-publish liikuja-release liikuja-rebuild
    liikuja-repositories)
run_folder_pattern="/(($(IFS='|'; echo "${run_names[*]}"))|\\.[^/]+\\.new)\\.[[:alnum:]]{8}(/|\$)"
intruder_log=/tmp/liikuja-intruder.log

# As nobody: sweeps the folders $5... to the depth $4, listing every folder
# it can, and tries each of the runs' folders and files that it finds, those
# that the pattern $3 matches or of the subordinate ids from $2: to list
# it, open it, create a file in it, and in a tmp/ a folder of its own, mode
# 700, as would make a run fail there. Says what it finds and reaches, its
# own plants left out; ends with the shell $1, or after an hour, and sweeps
# at most twice a second.
intruder_sweeps() {
    local stage=$1 first=$2 pattern=$3 depth=$4 kind owner path
    shift 4
    local -A found=()
    set -C
    while [[ -d /proc/$stage ]] && ((SECONDS < 3600)); do
        while IFS=' ' read -r -d '' kind owner path; do
            [[ $path =~ $pattern ]] || ((owner >= first && owner < first + 65536)) || continue
            ((owner != EUID)) || continue
            [[ -n ${found[$path]:-} ]] || { found[$path]=yes && echo "found $kind $path"; }
            if [[ $kind == f ]]; then
                { : <"$path"; } 2>/dev/null && echo "read $path"
                continue
            fi
            ls -A -- "$path" >/dev/null 2>&1 && echo "listed $path"
            { : >"$path/liikuja-planted"; } 2>/dev/null && echo "planted $path/liikuja-planted"
            [[ ${path##*/} != tmp ]] || ! mkdir -m 700 "$path/liikuja-intruder" 2>/dev/null ||
                echo "planted $path/liikuja-intruder"
        done < <(find "$@" -xdev -maxdepth "$depth" \( -type d -o -type f \) -printf '%y %U %p\0' 2>/dev/null)
        echo swept
        sleep 0.5
    done
}

# Has nobody sweep /tmp, /var/tmp and the maintainer's TMPDIR in the
# background, from now until finish_intruder, which fails where it reached
# into any run, or found none of the runs it watches across.
start_intruder() {
    local folders
    [[ -n $subordinate ]] || fail "the intruder starts before the maintainer has subordinate ids"
    remove_at_exit "$intruder_log"
    install -m 600 -o nobody /dev/null "$intruder_log"
    mapfile -t folders < <(printf '%s\n' /tmp /var/tmp "$maintainer_tmpdir" | sort -u)
    set -m
    runuser -u nobody -- env -i PATH=/usr/bin:/bin LC_ALL=C bash -c "$(declare -f intruder_sweeps)"$'\n''
        intruder_sweeps "$@"' intruder "$$" "$subordinate" "$run_folder_pattern" 6 "${folders[@]}" \
        </dev/null >>"$intruder_log" 2>/dev/null &
    intruder=$!
    set +m
    stop_at_exit "$intruder"
    call_at_exit intruder_reached
    intruder_start=$SECONDS intruder_finished=""
}
# Where the stage ends before finish_intruder, as a run that nobody reached
# into may have failed, shows what it reached.
intruder_reached() { [[ -n $intruder_finished ]] || intruder_reaches >&2; }
# Prints the first twenty ways that nobody reached into the runs' folders,
# each once, and how many of each it found; nothing where it reached none.
intruder_reaches() {
    local reached way counts=""
    reached=$(grep -E '^(listed|read|planted) ' "$intruder_log" | sort -u) || true
    [[ -n $reached ]] || return 0
    head -n 20 <<<"$reached"
    for way in listed read planted; do counts+=", $way $(grep -c "^$way " <<<"$reached" || true)"; done
    echo "nobody reached into the runs' folders, in all: ${counts#, }"
}
finish_intruder() {
    local name pattern count counts="" reached
    heading "the account nobody, watching /tmp, /var/tmp and the maintainer's TMPDIR all the while: it may list," \
        "read and plant in no folder of the runs of release/verify-release and release/publish, nor in their roots"
    kill -- "-$intruder" 2>/dev/null || true
    wait "$intruder" 2>/dev/null || true
    intruder_finished=yes
    reached=$(intruder_reaches)
    [[ -z $reached ]] || { echo "$reached" && fail "nobody reached into the runs' folders"; }
    # Each tool's, and release/publish's beside its tree, of the runs it watched across.
    for name in liikuja-verify liikuja-roots liikuja-unpacking liikuja-publish '.*.new'; do
        pattern=${name//./\\.}
        count=$(grep -cE "^found d .*/${pattern/\*/[^/]+}\\.[[:alnum:]]{8}\$" "$intruder_log") ||
            fail "nobody found no folder $name.* of the runs to try"
        counts+=", $count $name.*"
    done
    echo "in $(grep -c '^swept$' "$intruder_log") sweeps in $((SECONDS - intruder_start)) s, it found" \
        "$(grep -c '^found d ' "$intruder_log") folders of the runs (${counts#, }), and could list, read and plant in none"
}
