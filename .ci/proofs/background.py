"""What CI's proofs run in the background: each command in a process group of
its own, its output in a file, stopped at the session's end where it still
runs, and at once where the stage itself is stopped."""

import contextlib
import os
import signal


class Background:
    """A command started in the background, in a process group of its own,
    with its output in a file; stopped at the session's end where it still runs."""

    # Every one started, for a stop of the stage to reach.
    started = []

    def __init__(self, child, log):
        self.child, self.log = child, log
        Background.started.append(self)

    def wait(self):
        status = self.child.wait()
        with open(self.log, errors="surrogateescape") as out:
            return status, out.read()

    def stop(self):
        if self.child.poll() is None:
            os.killpg(self.child.pid, 15)
            self.child.wait()


def stopped(signum, frame):
    """A stop of the stage, as .ci/run's TERM to its process group, which
    reaches no background run in a group of its own: each stopped at once,
    as the shell's at_exit stopped them, then the session ended as by
    Ctrl-C, its fixtures' ends removing what they made."""
    del signum, frame
    for started in Background.started:
        if started.child.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(started.child.pid, signal.SIGTERM)
    raise KeyboardInterrupt
