"""CI's intruder: the account nobody, as a local user would, sweeping every
folder for temporary files all through the run, and trying to reach into
the runs' folders and their roots. A plugin of conftest.py, so that the
first test can start it and test_intruder.py check it at the end."""

import inspect
import os
import pwd
import re
import subprocess
import sys
import time

import pytest

from background import Background

INTRUDER = "nobody"
LOG = "/tmp/liikuja-intruder.log"
# The top folders of the runs, as the tools name them, which hold their
# files and roots, and release/publish's folder beside the tree it replaces.
RUN_NAMES = ("liikuja-verify", "liikuja-roots", "liikuja-unpacking", "liikuja-publish", "liikuja-release",
             "liikuja-rebuild", "liikuja-repositories")
RUN_FOLDER = r"/((?:" + "|".join(re.escape(name) for name in RUN_NAMES) + r")|\.[^/]+\.new)\.[A-Za-z0-9]{8}(?:/|\Z)"
# Each tool's, and release/publish's beside its tree, of the runs that it
# must have watched across: a sweep that found none of one proves nothing of it.
WATCHED = ("liikuja-verify", "liikuja-roots", "liikuja-unpacking", "liikuja-publish", ".*.new")
DEPTH = 6
# The ways of reaching into a run's folder that the sweeps say they found.
WAYS = ("listed", "read", "planted")


def sweeps(stage, first, pattern, depth, *folders):
    """Run as the intruder, in a child of its own (sent as text: it imports
    what it needs). Sweeps the folders to the depth, as find -xdev would,
    and tries each of the runs' folders and files that it finds, those that
    the pattern matches or of the subordinate ids from `first`: to list it,
    open it, create a file in it, and in a tmp/ a folder of its own, mode
    700, as would make a run fail there. Says what it finds and reaches, its
    own plants left out; ends with the process `stage`, or after two hours,
    twice the whole run's budget on two cores, and sweeps at most twice a
    second."""
    import os
    import re
    import stat
    import time

    first, depth, me = int(first), int(depth), os.geteuid()
    matches = re.compile(os.fsencode(pattern)).search
    found = set()
    started = time.monotonic()

    def say(*words):
        # Unbuffered, a line at a time: the stop at the end loses nothing.
        os.write(1, b" ".join(words) + b"\n")

    def entries(path, level, device):
        try:
            status = os.lstat(path)
        except OSError:
            return
        kind = b"d" if stat.S_ISDIR(status.st_mode) else b"f" if stat.S_ISREG(status.st_mode) else None
        if kind:
            yield kind, status.st_uid, path
        if kind != b"d" or level >= depth or (device is not None and status.st_dev != device):
            return
        try:
            names = os.listdir(path)
        except OSError:
            return
        for name in names:
            yield from entries(os.path.join(path, name), level + 1, status.st_dev)

    def tries(kind, path):
        if kind == b"f":
            try:
                os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                say(b"read", path)
            except OSError:
                pass
            return
        try:
            os.listdir(path)
            say(b"listed", path)
        except OSError:
            pass
        planted = os.path.join(path, b"liikuja-planted")
        try:
            os.close(os.open(planted, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
            say(b"planted", planted)
        except OSError:
            pass
        if os.path.basename(path) == b"tmp":
            try:
                os.mkdir(os.path.join(path, b"liikuja-intruder"), 0o700)
                say(b"planted", os.path.join(path, b"liikuja-intruder"))
            except OSError:
                pass

    while os.path.isdir(f"/proc/{stage}") and time.monotonic() - started < 7200:
        for folder in folders:
            for kind, owner, path in entries(os.fsencode(folder), 0, None):
                if not (matches(path) or first <= owner < first + 65536) or owner == me:
                    continue
                if path not in found:
                    found.add(path)
                    say(b"found", kind, path)
                tries(kind, path)
        say(b"swept")
        time.sleep(0.5)


class Intruder(Background):
    """The intruder's sweeps, in the background, and what they said."""

    def __init__(self, child, log):
        super().__init__(child, log)
        self.started = time.monotonic()
        self.finished = False

    def lines(self):
        with open(self.log, "rb") as said:
            return os.fsdecode(said.read()).split("\n")

    def reaches(self):
        """The first twenty ways that the intruder reached into the runs'
        folders, each once, and how many of each it found; "" where it
        reached none."""
        reached = sorted({line for line in self.lines() if line.split(" ", 1)[0] in WAYS})
        if not reached:
            return ""
        counts = ", ".join(f"{way} {sum(line.startswith(way + ' ') for line in reached)}" for way in WAYS)
        return "\n".join([*reached[:20], f"{INTRUDER} reached into the runs' folders, in all: {counts}"])

    def finish(self):
        """Stops the sweeps; whether they still ran, as they must have until now."""
        ran = self.child.poll() is None
        self.stop()
        self.finished = True
        return ran


def found_runs(lines, name):
    """How many folders of the runs called name.XXXXXXXX the sweeps found,
    `*` in the name standing for any characters of one folder's name."""
    pattern = re.escape(name).replace(r"\*", "[^/]+")
    found = re.compile(rf"found d .*/{pattern}\.[A-Za-z0-9]{{8}}")
    return sum(bool(found.fullmatch(line)) for line in lines)


def new_log(path, owner):
    """The intruder's log, empty, mode 600 and its own: no run may read what
    it found, nor write in it what it did not."""
    if os.path.lexists(path):
        os.unlink(path)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.fchown(descriptor, owner.pw_uid, owner.pw_gid)
    os.fchmod(descriptor, 0o600)
    os.close(descriptor)


# From the first test on, whichever runs first.
@pytest.fixture(scope="session", autouse=True)
def intruder(subordinate_ids, maintainer):
    """The intruder, sweeping /tmp, /var/tmp and the maintainer's TMPDIR from
    now until test_intruder.py stops it, which fails where it reached into
    any run, or found none of the runs it watches across."""
    account = pwd.getpwnam(INTRUDER)
    new_log(LOG, account)
    folders = sorted({"/tmp", "/var/tmp", maintainer.tmpdir})
    program = inspect.getsource(sweeps) + "\nimport sys\nsweeps(*sys.argv[1:])\n"
    with open(LOG, "ab") as log:
        # The pytest process is the run: the sweeps end with it whatever stops it.
        child = subprocess.Popen(["runuser", "-u", INTRUDER, "--", "env", "-i", "PATH=/usr/bin:/bin", "LC_ALL=C",
                                  "/usr/bin/python3", "-I", "-c", program, str(os.getpid()), str(subordinate_ids),
                                  RUN_FOLDER, str(DEPTH), *folders],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log, process_group=0)
    sweeping = Intruder(child, LOG)
    yield sweeping
    sweeping.stop()
    # A run that ends before test_intruder.py, as one the intruder reached
    # into may have failed, shows what it reached.
    if not sweeping.finished:
        print(sweeping.reaches(), file=sys.stderr)
    os.unlink(LOG)

