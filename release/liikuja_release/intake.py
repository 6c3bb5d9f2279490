"""The limits of what verify-release and rebuild-release take in from a
download before anything proves it: a private copy of its folder and of the
keyring, each refused, before it is copied, where it is not a plain folder
or file of sane size, and copied with no link followed and no wait without
end. Whatever reads the download (stat, find, dd) is a child under
`limited`, never this process, which a file system that never answers
would hold in the kernel."""

import contextlib
import dataclasses
import os
import selectors
import signal
import subprocess
import time

from . import words
from .lifecycle import group_alive, refuse
from .words import shown

# The most a download may hold and take, in bytes and seconds: far more than
# a release needs, and little enough that anything larger or slower is
# refused before it costs more. A file's size is the one it claims, and the
# one its copy has: a reader gets one byte more, never all of it.
KEYRING_LIMIT = 1 << 20
SUMS_LIMIT = 1 << 16
SIGNATURE_LIMIT = 1 << 14
FILE_LIMIT = 256 << 20
RELEASE_LIMIT = 1 << 30
ENTRIES_LIMIT = 256
ANSWER_LIMIT = 30
COPY_LIMIT = 600
# How long a command that is out of time has after TERM before KILL, and
# after KILL before it is called stuck in the kernel (a FUSE server that
# never answers holds its reader so), left to it, and given STUCK_STATUS.
KILL_AFTER = 5
STUCK_GRACE = 10
STUCK_STATUS = 253
# The most bytes find prints of one entry: its type, a size of at most 20
# digits, and a name of at most PATH_MAX bytes, not 255: a FUSE file system
# lists names longer than a disk's.
ENTRY_BYTES = 4 + 20 + 4096


@dataclasses.dataclass(frozen=True)
class Limits:
    """The limits above as one value, which a test can make small."""

    keyring: int = KEYRING_LIMIT
    sums: int = SUMS_LIMIT
    signature: int = SIGNATURE_LIMIT
    file: int = FILE_LIMIT
    release: int = RELEASE_LIMIT
    entries: int = ENTRIES_LIMIT
    answer: float = ANSWER_LIMIT
    copy: float = COPY_LIMIT


LIMITS = Limits()


@dataclasses.dataclass(frozen=True)
class Entry:
    """One entry of a release folder, as find lists it: its type letter
    (%y), the size it claims and its name."""

    kind: str
    size: int
    name: str


def limited(run, seconds, args, *, most=None, kill_after=KILL_AFTER, grace=STUCK_GRACE, **options):
    """Runs the command for at most `seconds`, since a file system that never
    answers must not keep the tool waiting for ever, and returns its status
    and, unless `stdout` is given, its output, read through a pipe that this
    process polls, no more than a little past `most` bytes where that is
    given. Out of time (or output), its group gets TERM, then KILL: 124 or
    137. A command that even KILL does not end within `grace` seconds is
    stuck in the kernel and left to it: STUCK_STATUS."""
    capture = "stdout" not in options
    if capture:
        options["stdout"] = subprocess.PIPE
    child = run.start(args, **options)
    end = time.monotonic() + seconds
    out, whole = b"", True
    if capture:
        try:
            out, whole = _read_until(child.stdout, end, most)
        finally:
            child.stdout.close()
    status = None
    if whole:
        with contextlib.suppress(subprocess.TimeoutExpired):
            status = _status(child.wait(max(end - time.monotonic(), 0)))
    if status is None:
        status = _stop(run, child, os.fspath(args[0]), kill_after, grace)
    if status != STUCK_STATUS and not group_alive(child.pid):
        run.running.pop(child.pid, None)
    return status, out


def _read_until(pipe, end, most):
    """What the pipe gives until it ends, the time `end` comes or more than
    `most` bytes came; and whether it ended."""
    descriptor = pipe.fileno()
    os.set_blocking(descriptor, False)
    chunks, size = [], 0
    with selectors.DefaultSelector() as selector:
        selector.register(descriptor, selectors.EVENT_READ)
        while (left := end - time.monotonic()) > 0:
            if not selector.select(left):
                continue
            try:
                chunk = os.read(descriptor, 1 << 16)
            except BlockingIOError:
                continue
            if not chunk:
                return b"".join(chunks), True
            chunks.append(chunk)
            size += len(chunk)
            if most is not None and size > most:
                break
    return b"".join(chunks), False


def _status(returncode):
    """A status as the shell gives it: 128 + the signal that ended it."""
    return 128 - returncode if returncode < 0 else returncode


def _signal_group(group, signum):
    with contextlib.suppress(OSError):
        os.killpg(group, signum)


def _stop(run, child, command, kill_after, grace):
    """Stops the command's group as timeout --kill-after did, and leaves it to
    the kernel where it is stuck there."""
    for signum, waited, status in ((signal.SIGTERM, kill_after, 124), (signal.SIGKILL, grace, 137)):
        _signal_group(child.pid, signum)
        with contextlib.suppress(subprocess.TimeoutExpired):
            child.wait(waited)
            return status
    words.warn(
        f"{command} (process {child.pid}) is stuck in the kernel {grace:g} seconds",
        "after it was killed, and is left to it",
    )
    run.running.pop(child.pid, None)
    return STUCK_STATUS


def failed_for(status, seconds):
    """Why a command that `limited` ran for `seconds` returned the status, as
    the end of a sentence."""
    if status in (124, 137):
        return f"does not answer within {seconds:g} seconds"
    if status == STUCK_STATUS:
        return f"does not answer within {seconds:g} seconds, and its reader is stuck in the kernel"
    return "cannot be read"


def same_file(run, a, b):
    """Whether the paths name one file."""
    status, out = limited(run, ANSWER_LIMIT, ["stat", "-L", "-c", "%d %i", "--", a, b], stderr=subprocess.DEVNULL)
    if status:
        return False
    ids = out.decode(errors="replace").rstrip("\n")
    return ids.split("\n", 1)[0] == ids.split("\n", 1)[-1]


def limit_of(name, limits=LIMITS):
    """The most bytes the release's file of the name may hold."""
    if name == "SHA256SUMS":
        return limits.sums
    if name == "SHA256SUMS.asc":
        return limits.signature
    return limits.file


def _kind(run, path, stat_options, limits):
    """What stat says the path is, and its status."""
    status, out = limited(run, limits.answer, ["stat", *stat_options, "--", path], stderr=subprocess.DEVNULL)
    return status, out.decode(errors="replace").rstrip("\n")


def list_release(run, folder, limits=LIMITS):
    """The entries of the folder; refused unless it is a folder of regular
    files only, each with a name that neither holds a control character nor
    begins with a dash, of sane sizes, SHA256SUMS and its signature among
    them. Nothing is read but the folder's list."""
    status, kind = _kind(run, folder, ["-L", "-c", "%F"], limits)
    if status == 1:
        refuse(f"no release folder {shown(folder)}")
    if status:
        refuse(f"the release folder {shown(folder)} {failed_for(status, limits.answer)}")
    if kind != "directory":
        refuse(f"{shown(folder)} is a {kind}, not a release folder")
    status, out = limited(
        run, limits.answer, ["find", folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%y %s %f\\0"],
        most=(limits.entries + 1) * ENTRY_BYTES,
    )
    listed = out.split(b"\0")
    if listed[-1] == b"":
        listed.pop()
    if len(listed) > limits.entries:
        refuse(f"{shown(folder)} holds more than {limits.entries} files")
    if status:
        refuse(f"the release folder {shown(folder)} {failed_for(status, limits.answer)}")
    entries, total = [], 0
    for line in listed:
        entries.append(_entry(line, limits))
        total += entries[-1].size
        if total > limits.release:
            refuse(f"the release is larger than {limits.release} bytes")
    names = {entry.name for entry in entries}
    if "SHA256SUMS" not in names:
        refuse("the release has no SHA256SUMS")
    if "SHA256SUMS.asc" not in names:
        refuse("the release has no SHA256SUMS.asc, the signature of SHA256SUMS")
    return entries


def _entry(line, limits):
    """The entry of one of find's `%y %s %f` lines, refused where it is not a
    plain file of a sane name and size."""
    kind, _, rest = line.partition(b" ")
    size, _, name = rest.partition(b" ")
    name = os.fsdecode(name)
    if kind != b"f":
        refuse(f"the release holds {shown(name)}, which is not a regular file")
    if name.startswith("-") or any(byte < 32 or byte == 127 for byte in os.fsencode(name)):
        refuse(f"the release holds a file named {shown(name)}")
    limit = limit_of(name, limits)
    if int(size) > limit:
        refuse(
            f"the release's {shown(name)} is larger than {limit} bytes, far more",
            "than a release's file of its name holds",
        )
    return Entry(kind.decode(), int(size), name)


def copy_at_most(run, source, dest, limit, seconds, **options):
    """Copies the file into the new file dest without following a link or
    waiting on a FIFO, at most one byte more than `limit` bytes, within
    `seconds`; returns the status, as `limited` does."""
    status, _ = limited(
        run, seconds,
        ["dd", f"if={source}", f"of={dest}", "bs=1M", "status=none", "iflag=nofollow,nonblock,count_bytes",
         f"count={limit + 1}", "conv=excl"],
        **options,
    )
    return status


def private_copy(run, source, dest, limits=LIMITS):
    """Copies the release folder into the new folder dest, which then holds
    what it listed, and returns the entries; refused unless that is as
    list_release requires. The whole copy takes at most limits.copy seconds."""
    entries = list_release(run, source, limits)
    run.call(["mkdir", "-m", "700", "--", dest])
    end = time.monotonic() + limits.copy
    copied = 0
    for entry in entries:
        limit = limit_of(entry.name, limits)
        copy = os.path.join(dest, entry.name)
        left = max(end - time.monotonic(), 1)
        status = copy_at_most(run, os.path.join(source, entry.name), copy, limit, left)
        if status:
            refuse(f"the release's {shown(entry.name)} {failed_for(status, limits.copy)}")
        size = os.lstat(copy).st_size
        if size > limit:
            refuse(f"the release's {shown(entry.name)} grows larger than {limit} bytes as it is read")
        copied += size
        if copied > limits.release:
            refuse(f"the release is larger than {limits.release} bytes")
    return entries


def copy_keyring(run, source, dest, limits=LIMITS):
    """Copies the keyring into the new file dest; refused unless it is a
    regular file, not a link, of at most limits.keyring bytes."""
    status, kind = _kind(run, source, ["-c", "%F %s"], limits)
    if status == 1:
        refuse(f"no keyring {shown(source)}")
    if status:
        refuse(f"the keyring {shown(source)} {failed_for(status, limits.answer)}")
    if not kind.startswith(("regular file ", "regular empty file ")):
        refuse(f"the keyring {shown(source)} is a {kind.rsplit(' ', 1)[0]}, not a regular file")
    if int(kind.rsplit(" ", 1)[-1]) > limits.keyring:
        refuse(f"the keyring {shown(source)} is larger than {limits.keyring} bytes")
    status, _ = limited(
        run, limits.answer,
        ["dd", f"if={source}", f"of={dest}", "bs=64K", "status=none", "iflag=nofollow,nonblock,count_bytes",
         f"count={limits.keyring + 1}", "conv=excl"],
    )
    if status:
        refuse(f"the keyring {shown(source)} {failed_for(status, limits.answer)}")
    if os.lstat(dest).st_size > limits.keyring:
        refuse(f"the keyring {shown(source)} is larger than {limits.keyring} bytes")
