"""The intruder (intruder.py), at the run's end: all through the runs of
the release tools it could list, read and plant in no folder of theirs,
nor in their roots, and it found those it watched across."""

import os
import pwd
import stat
import time

from intruder import INTRUDER, LOG, WATCHED, found_runs


def test_nobody_reaches_into_the_runs_folders_nor_their_roots(intruder):
    print(f"the account {INTRUDER}, watching /tmp, /var/tmp and the maintainer's TMPDIR all the while: it may list, "
          "read and plant in no folder of the runs of release/verify-release and release/publish, nor in their roots")
    ran = intruder.finish()
    lines = intruder.lines()
    assert ran, f"{INTRUDER} stopped sweeping before the runs ended:\n" + "\n".join(lines[-20:])
    status = os.stat(LOG)
    assert stat.S_IMODE(status.st_mode) == 0o600 and status.st_uid == pwd.getpwnam(INTRUDER).pw_uid, \
        f"the intruder's log is mode {stat.S_IMODE(status.st_mode):o}, owned by {status.st_uid}: not its alone"
    reached = intruder.reaches()
    assert not reached, f"{INTRUDER} reached into the runs' folders:\n{reached}"
    counts = {name: found_runs(lines, name) for name in WATCHED}
    missed = [name for name, count in counts.items() if not count]
    assert not missed, f"{INTRUDER} found no folder {', '.join(name + '.*' for name in missed)} of the runs to try"
    folders = sum(line.startswith("found d ") for line in lines)
    shown = ", ".join(f"{count} {name}.*" for name, count in counts.items())
    print(f"in {lines.count('swept')} sweeps in {time.monotonic() - intruder.started:.0f} s, it found {folders} "
          f"folders of the runs ({shown}), and could list, read and plant in none")
