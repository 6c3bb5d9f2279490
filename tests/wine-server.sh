#!/bin/sh
# One Wine server for every test of a run, for Wine's own server ends with its
# last program, and a program that starts just then cannot reach it.
#   wine-server.sh start SERVER LOG PROGRAM...   starts the server, then runs
#                                                PROGRAM... alone, its output in LOG
#   wine-server.sh end SERVER                    ends it, and waits until it has
# Both run with the settings (WINEPREFIX) that the tests run with.
set -u
what=$1 server=$2
shift 2
# The prefix's server, whoever started it: one left by an earlier run, or
# by a test program listing its tests, which ends as its program does.
"$server" -k 2>/dev/null
"$server" -w || exit
[ "$what" = start ] || exit 0
log=$1
shift
mkdir -p "${WINEPREFIX:-$HOME/.wine}" || exit
# It outlasts any pause between tests, and ends by itself only ten minutes
# after its last program, where a run is stopped before its end; it returns
# once it takes programs.
"$server" -p600 </dev/null >/dev/null 2>&1 || { echo "wine-server.sh: $server -p600 failed" >&2 && exit 1; }
# The first program starts the prefix's own Windows services, which then run
# as long as the server does: with a file for their output, not the pipe of
# a test, which would wait for them.
"$@" </dev/null >"$log" 2>&1 && exit
status=$?
cat "$log"
exit "$status"
