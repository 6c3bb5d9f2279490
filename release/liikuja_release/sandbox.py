"""Runs what a release holds where it cannot reach the host: as the root of a
user namespace of the user's own subordinate ids, made by util-linux's
unshare, then in bubblewrap's PID, network, IPC, UTS and cgroup namespaces,
with a /proc of its own, a /dev of its own, read-only (bubblewrap's is in
memory) but for a small /dev/shm, and a root folder of its own for its /,
with nothing of the host's but what it is given read-only. The roots are in
a folder of those ids that no other account can enter, made, filled and
removed from inside the namespace (roots)."""

import dataclasses
import os
import pwd
import re
import time

from . import words
from .lifecycle import refuse

# How long, in seconds, anything may run in one sandbox, and the whole run.
SANDBOX_LIMIT = 300
RUN_LIMIT = 3600
# The range of subordinate ids that a Debian root's accounts need.
SUBORDINATE_COUNT = 65536
ID_FILES = ("/etc/subuid", "/etc/subgid")

# What dpkg and rpm need of a system's root to install and remove: files'
# owners and modes, accounts' ids, and chroot for rpm's scripts; not the
# mounts, so that none of the host's read-only ones is made writable.
CAPABILITIES = (
    "CHOWN", "DAC_OVERRIDE", "DAC_READ_SEARCH", "FOWNER", "FSETID", "KILL", "SETGID", "SETUID",
    "SETPCAP", "SYS_CHROOT", "SETFCAP", "AUDIT_WRITE",
)
CAPABLE = ("--cap-drop", "ALL", *(option for name in CAPABILITIES for option in ("--cap-add", f"CAP_{name}")))
INCAPABLE = ("--cap-drop", "ALL")

# Checks, every second, that the command $3... run in the root $1 keeps to
# $2 KiB and to `files` files there, and stops it where it does not. An
# asynchronous command's own standard input is /dev/null: it gets the
# script's through another descriptor.
WATCHED = '''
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
exit "$status"'''


@dataclasses.dataclass(frozen=True)
class Confines:
    """What one sandbox may have: processes of one id, bytes in one file, and
    KiB and files in its root, which it checks every second (memory it is not
    limited in); and the one environment it is started with, none of the
    user's, since a refusal may show what its programs print and the user's
    TMPDIR is no folder there."""

    processes: int = 1024
    file_size: int = 1024 * 1024 * 1024
    disk: int = 4 * 1024 * 1024
    files: int = 100000
    dev_size: int = 64 * 1024 * 1024
    environment: tuple = ("HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "TMPDIR=/tmp")

    def watched(self):
        return f"files={self.files}{WATCHED}"

    def dev(self):
        """Its /dev, made read-only once what it is given is in place there."""
        return ("--dev", "/dev", "--size", str(self.dev_size), "--tmpfs", "/dev/shm")


CONFINES = Confines()


def subordinate_range(text, user, uid):
    """The first id and the count, as strings, of the user's first range in
    the text of /etc/subuid or /etc/subgid, whose line names it or its id, as
    newuidmap and newgidmap read them; None where no line does."""
    for line in (text or "").split("\n"):
        fields = line.split(":")
        owner = fields[0]
        if owner == user or owner == str(uid) or (owner.isdigit() and owner.isascii() and int(owner) == uid):
            return (fields[1] if len(fields) > 1 else "").strip(), (fields[2] if len(fields) > 2 else "").strip()
    return None


def _number(field):
    return re.fullmatch(r"[0-9]+", field) is not None


def namespace_options(subuid, subgid, user, uid):
    """unshare's options that map the user's first range of subordinate user
    and group ids, from 0 on, given the two files' texts. Not --map-auto:
    util-linux 2.38's, run as root, takes the first line of /etc/subuid,
    whoever's it is, which newuidmap then refuses. The ranges are given as
    outer,inner,count, which 2.38 reads and later versions still do. Where
    the user has none, --map-auto, which fails, saying so."""
    options = []
    for kind, text in (("users", subuid), ("groups", subgid)):
        found = subordinate_range(text, user, uid)
        if not found or not all(_number(field) for field in found):
            return ["--map-auto"]
        first, count = found
        options.append(f"--map-{kind}={first},0,{count}")
    return options


def account():
    """The user's name and id, as `id -un` and `id -u` give them."""
    uid = os.geteuid()
    try:
        return pwd.getpwuid(uid).pw_name, uid
    except KeyError:
        return str(uid), uid


def id_file(path):
    """The text of /etc/subuid or /etc/subgid, or None where it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as file:
            return file.read()
    except OSError:
        return None


def user_namespace_options():
    """namespace_options of this system's files, for this user."""
    return namespace_options(*(id_file(path) for path in ID_FILES), *account())


def namespaced(args, options=None):
    """The command that runs args as root of a new namespace of the user's
    first range of subordinate ids alone."""
    options = user_namespace_options() if options is None else options
    return ["unshare", *options, "--setuid", "0", "--setgid", "0", "--", *map(os.fspath, args)]


def in_namespace(run, args, **options):
    """Runs the command as the namespace's root, through the run: its status,
    or Failed where check is left set and it fails."""
    return run.call(namespaced(args), **options)


def subordinate_ids_problem(subuid, subgid, user, uid):
    """Why the user cannot have its sandboxes, given the two files' texts: no
    first range of 65536 subordinate user and group ids, which a Debian
    root's accounts need; None where it has them."""
    for path, text in zip(ID_FILES, (subuid, subgid)):
        count = (subordinate_range(text, user, uid) or ("", ""))[1]
        if not (_number(count) and int(count) >= SUBORDINATE_COUNT):
            return (
                f"{user} has no range of 65536 subordinate ids in {path}, which its sandboxes are made of:"
                " give it one that no other account has, as root, with usermod --add-subuids 100000-165535"
                f" --add-subgids 100000-165535 {user}, or a line {user}:100000:65536 in /etc/subuid and"
                " /etc/subgid"
            )
    return None


def require_subordinate_ids():
    """Refuses, saying how to get one, unless the user has a first range of
    65536 subordinate user and group ids."""
    problem = subordinate_ids_problem(*(id_file(path) for path in ID_FILES), *account())
    if problem:
        refuse(problem)


def sandbox_limit(limit, left, root, command):
    """The seconds that a sandbox may take: its limit, cut to what is `left`
    of the run (None: no end); refused where none is left."""
    if left is not None and limit > left:
        limit = left
    if limit <= 0:
        refuse(f"the run has taken its {RUN_LIMIT} seconds: stopped before", *map(os.fspath, (root, *command)))
    return limit


def sandbox_command(namespace, root, command, ro=(), rw=(), capable=False, limit=SANDBOX_LIMIT,
                    confines=CONFINES):
    """The command that runs `command` in the sandbox whose / is the folder
    `root`, given unshare's namespace options: --ro mounts each host's file
    or folder SOURCE read-only at DEST, --rw another root's folder SOURCE
    writable; `capable` keeps the root's capabilities that dpkg and rpm
    install with; `limit` is its seconds. Every mount is nosuid."""
    root = os.fspath(root)
    mounts = ["--bind", root, "/", "--proc", "/proc", *confines.dev()]
    for source, dest in ro:
        mounts += ["--ro-bind", os.fspath(source), os.fspath(dest)]
    for source, dest in rw:
        mounts += ["--bind", os.fspath(source), os.fspath(dest)]
    mounts += ["--remount-ro", "/dev"]
    return [
        "timeout", "--kill-after=10", str(limit),
        "unshare", *namespace, "--setuid", "0", "--setgid", "0", "--",
        "/bin/sh", "-c", confines.watched(), "sh", root, str(confines.disk),
        "prlimit", f"--nproc={confines.processes}", f"--fsize={confines.file_size}", "--",
        "env", "-i", *confines.environment,
        "bwrap", "--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup",
        "--die-with-parent", "--new-session", *(CAPABLE if capable else INCAPABLE),
        *mounts, "--chdir", "/", "--", *map(os.fspath, command),
    ]  # fmt: skip


def seconds_left(run):
    """What is left of the run's deadline, in whole seconds, or None."""
    return None if run.deadline is None else int(run.deadline - time.monotonic())


def sandbox(run, root, command, ro=(), rw=(), capable=False, limit=None, stdin=None, stdout=None, stderr=None):
    """Runs the command in the sandbox whose / is the folder root, in a
    process group of its own that the run's end stops, and returns its
    status; standard input, output and error are the caller's (or those
    given), and no other file of the caller's is open there. Nothing here
    writes into the root, since what ran there may have made any path of it
    lead elsewhere."""
    limit = sandbox_limit(SANDBOX_LIMIT if limit is None else limit, seconds_left(run), root, command)
    args = sandbox_command(user_namespace_options(), root, command, ro, rw, capable, limit)
    child = run.start(args, stdin=stdin, stdout=stdout, stderr=stderr, close_fds=True, pass_fds=())
    status = run.wait(child)
    if status < 0:
        status = 128 - status
    if status == 124:
        words.warn(f"stopped {' '.join(map(os.fspath, command))} after {limit} seconds")
    return status
