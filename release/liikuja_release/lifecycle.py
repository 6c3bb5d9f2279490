"""The lifecycle of a run: every child it starts runs in a process group of
its own, under a time limit; on INT, TERM, HUP or any failure, the same code
stops every group still running, waits until none of its processes is left,
and then removes the run's folders. A stop that comes while something is
being started or registered is held until that is done, and the end itself
cannot be cut short by another."""

import contextlib
import dataclasses
import os
import signal
import subprocess
import secrets
import string
import sys
import time

from . import words

STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How long a stopped group has to end after TERM before it is killed, and
# then to be gone.
TERM_GRACE = 5.0
KILL_GRACE = 5.0
_LETTERS = string.ascii_letters + string.digits


class Refused(Exception):
    """What the run refuses, and why: its message ends the run, with status 1."""


class Stopped(BaseException):
    """A stop by the signal `signum`, which ends the run with 128 + signum."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Failed(Exception):
    """A command that failed, whose status ends the run, as errexit would."""

    def __init__(self, status, command):
        super().__init__(status, command)
        self.status = status
        self.command = command


def refuse(*words_):
    """Ends the run with the message of the words."""
    raise Refused(" ".join(words_))


def shell_status(status):
    """A child's status as a shell gives it: 128 + the signal that ended it."""
    return 128 - status if status < 0 else status


def group_alive(group):
    """Whether a process of the process group `group` is alive, zombies apart."""
    # At once where none is left, as after most commands, without a look
    # through every process of the system.
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != b"Z" and int(fields[2]) == group:
            return True
    return False


@dataclasses.dataclass
class Run:
    """What one run of a tool started and made, for its end."""

    folders: list = dataclasses.field(default_factory=list)
    running: dict = dataclasses.field(default_factory=dict)
    hooks: list = dataclasses.field(default_factory=list)
    deadline: float = None
    holding: int = 0
    pending: int = None
    ending: bool = False

    def catch_stops(self):
        for signum in STOPS:
            signal.signal(signum, self._on_stop)

    def _on_stop(self, signum, _frame):
        if self.holding or self.ending:
            self.pending = self.pending or signum
            return
        raise Stopped(signum)

    @contextlib.contextmanager
    def held(self):
        """Holds a stop until the block is done, then acts on it. A block that
        ends in a refusal or a failure ends the run with its own message and
        status, as the shell's fail exited while its stops were held."""
        self.holding += 1
        try:
            yield
        except BaseException:
            self.holding -= 1
            raise
        self.holding -= 1
        if not self.holding and self.pending and not self.ending:
            signum, self.pending = self.pending, None
            raise Stopped(signum)

    def remove_at_exit(self, path):
        self.folders.append(os.fspath(path))

    def call_at_exit(self, hook):
        self.hooks.append(hook)

    def make_folder(self, parent, prefix, mode=0o700):
        """A new folder prefix.XXXXXXXX in parent, named as mktemp names it, of
        letters and digits, and removed however the run ends."""
        made = None
        with self.held():
            for _ in range(100):
                name = os.path.join(parent, prefix + "." + "".join(secrets.choice(_LETTERS) for _ in range(8)))
                try:
                    os.mkdir(name, 0o700)
                except FileExistsError:
                    continue
                except OSError:
                    break
                made = name
                self.remove_at_exit(made)
                os.chmod(made, mode)
                break
        # Once the stops are no longer held, as the shell acted on one before it failed.
        if made is None:
            refuse(f"no folder can be made in {parent}")
        return made

    def seconds_left(self, limit):
        """The limit, cut to what is left of the run's deadline, if it has one."""
        if self.deadline is None:
            return limit
        left = int(self.deadline - time.monotonic())
        return min(limit, left) if limit else left

    def start(self, args, **options):
        """Starts the command in a process group of its own, registered to be stopped."""
        sys.stdout.flush()
        sys.stderr.flush()
        with self.held():
            child = subprocess.Popen(args, process_group=0, **options)
            self.running[child.pid] = child
        return child

    def wait(self, child, timeout=None):
        """Waits for the child, at most `timeout` seconds, then stops its group;
        returns its status, 124 where it was stopped so, and leaves it registered
        until no process of its group is left."""
        try:
            status = shell_status(child.wait(timeout))
        except subprocess.TimeoutExpired:
            self.stop_groups([child.pid])
            status = 124
        if not group_alive(child.pid):
            self.running.pop(child.pid, None)
        return status

    def call(self, args, timeout=None, check=True, **options):
        """Runs the command to its end; its status, or Failed where check is set
        and it fails."""
        child = self.start(args, **options)
        status = self.wait(child, timeout)
        if check and status:
            raise Failed(status, args)
        return status

    def output(self, args, timeout=None, check=True, **options):
        """Runs the command and returns its standard output, as text."""
        child = self.start(args, stdout=subprocess.PIPE, text=True, **options)
        try:
            out, _ = child.communicate(timeout=timeout)
            status = shell_status(child.returncode)
        except subprocess.TimeoutExpired:
            self.stop_groups([child.pid])
            out, status = "", 124
        if not group_alive(child.pid):
            self.running.pop(child.pid, None)
        if check and status:
            raise Failed(status, args)
        return out

    def stop_groups(self, groups):
        """Stops the process groups, TERM first, KILL after TERM_GRACE, and waits
        until none of their processes is left."""
        groups = list(groups)
        for group in groups:
            with contextlib.suppress(OSError):
                os.killpg(group, signal.SIGTERM)
        started = time.monotonic()
        killed = False
        while True:
            for group in groups:
                child = self.running.get(group)
                if child is not None:
                    child.poll()
            alive = [group for group in groups if group_alive(group)]
            if not alive:
                break
            waited = time.monotonic() - started
            if waited > TERM_GRACE and not killed:
                for group in alive:
                    with contextlib.suppress(OSError):
                        os.killpg(group, signal.SIGKILL)
                killed = True
            if waited > TERM_GRACE + KILL_GRACE:
                break
            time.sleep(0.1)
        for group in groups:
            child = self.running.pop(group, None)
            if child is not None:
                with contextlib.suppress(subprocess.TimeoutExpired):
                    child.wait(1)

    def end(self):
        """The end of the run, whichever way it ends, which no stop cuts short."""
        self.ending = True
        for signum in STOPS:
            signal.signal(signum, signal.SIG_IGN)
        for hook in self.hooks:
            with contextlib.suppress(Exception):
                hook()
        self.stop_groups(list(self.running))
        if self.folders:
            subprocess.call(["rm", "-rf", "--one-file-system", "--", *self.folders])


def main(body, argv):
    """Runs the tool's body(run, argv) and ends as its shell would have: 0, 1
    with the message of a refusal, a failed command's status, or 128 + the
    signal that stopped it."""
    # A name or a message is written as the bytes it came as, as the shell
    # wrote them, whatever the locale's encoding cannot write.
    sys.stdout.reconfigure(line_buffering=True, errors="surrogateescape")
    sys.stderr.reconfigure(errors="surrogateescape")
    os.environ["LC_ALL"] = "C"
    run = Run()
    run.catch_stops()
    status = 0
    try:
        body(run, argv)
    except Refused as refusal:
        print(f"{words.program()}: {refusal}", file=sys.stderr, flush=True)
        status = 1
    except Failed as failure:
        status = failure.status
    except Stopped as stop:
        status = 128 + stop.signum
    except SystemExit as done:
        status = done.code if isinstance(done.code, int) else 1 if done.code else 0
    except BrokenPipeError:
        # As a shell's writer ends when its reader has gone: SIGPIPE's status.
        status = 128 + signal.SIGPIPE
    except OSError as error:
        # What a command would have said of the file before errexit ended the
        # shell: a message, not a traceback.
        print(f"{words.program()}: {_told(error)}", file=sys.stderr, flush=True)
        status = 1
    finally:
        # A stop from here on is the end's to hold, not to cut short.
        run.ending = True
        try:
            sys.stdout.flush()
        except OSError:
            status = status or 128 + signal.SIGPIPE
            # Nothing more reaches the reader that has gone, not even at exit.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        run.end()
    return status


def _told(error):
    """An error of the system as a message: the file it names (a rename's two,
    from and to), and why."""
    files = (error.filename, error.filename2)
    names = " to ".join(words.shown(name) for name in files if isinstance(name, (str, bytes)))
    why = error.strerror or str(error)
    return f"{names}: {why}" if names else why
