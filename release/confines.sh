# What reaches a sandbox of release/sandbox.sh, which reads these settings,
# and what it may hold. Sourced, with bash.
# shellcheck shell=bash disable=SC2034

# What one sandbox may have: processes of one id, bytes in one file, and
# KiB and files in its root, which it checks every second; memory it is not
# limited in.
sandbox_processes=1024
sandbox_file_size=$((1024 * 1024 * 1024))
sandbox_disk=$((4 * 1024 * 1024))
sandbox_files=100000

# The one environment that a sandbox is started with, none of the user's:
# a refusal may show what its programs print, and the user's TMPDIR is no
# folder there.
sandbox_environment=(HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C TMPDIR=/tmp)

# Checks, every second, that the command $3... run in the root $1 keeps to
# $2 KiB and to sandbox_files files there, and stops it where it does not.
# An asynchronous command's own standard input is /dev/null: it gets the
# script's through another descriptor.
sandbox_watched="files=$sandbox_files"'
root=$1 disk=$2
shift 2
exec 3<&0
"$@" <&3 3<&- &
job=$!
while sleep 1 2>/dev/null && kill -0 "$job" 2>/dev/null; do
    [ "$(du -skx "$root" 2>/dev/null | cut -f 1)" -le "$disk" ] ||
        { echo "stopped: its root holds more than $disk KiB" >&2 && kill -KILL "$job"; }
    [ "$(du -sx --inodes "$root" 2>/dev/null | cut -f 1)" -le "$files" ] ||
        { echo "stopped: its root holds more than $files files" >&2 && kill -KILL "$job"; }
done </dev/null >/dev/null 3<&- &
exec 3<&-
wait "$job"
status=$?
kill "$!" 2>/dev/null
exit "$status"'
