"""CI's proofs of the sandboxes' user namespaces of subordinate ids, through
release/verify-release's command line: root's own range, wherever its line
is, and the roots of a run killed by SIGKILL, which the next run removes."""

import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from releases import copy_release, named_file, resum

# A program that writes, in place of the ten lines, the maps of its user
# namespace's ids, user then group, one range `inner outer count` a line.
PRINTS_ITS_MAPS = r'''#include <stdio.h>
int main(void) {
    const char *maps[] = {"/proc/self/uid_map", "/proc/self/gid_map"};
    for (int i = 0; i < 2; i++) {
        unsigned long inner, outer, count;
        FILE *map = fopen(maps[i], "r");
        while (map && fscanf(map, "%lu %lu %lu", &inner, &outer, &count) == 3) printf("%lu %lu %lu\n", inner, outer, count);
    }
    return 0;
}
'''
# Root's range: beyond any that the maintainer's may be given.
ROOTS_FIRST = 65536 * 16400
ROOTS = "/tmp/liikuja-roots.????????"


@pytest.fixture
def subordinate(request, first_release, keys):
    """The maintainer's subordinate ids, given once no process of its runs,
    as the first release's gpg-agent would be, since usermod changes no
    account that runs a process."""
    del first_release
    keys.stop_agents()
    return request.getfixturevalue("subordinate_ids")


def repacked_with(folder, program, keys):
    """Repacks the release's x86-64 archive in the folder with its program
    compiled from the C source, and signs its checksums anew."""
    archive = named_file(folder, "liikuja-*-linux-x86_64.tar.gz")
    unpacked = os.path.basename(archive)[:-len(".tar.gz")]
    subprocess.run(["tar", "-xzf", archive], cwd=folder, check=True)
    subprocess.run(["cc", "-static", "-O", "-x", "c", "-o", f"{folder}/{unpacked}/bin/liikuja", "-"],
                   input=program, text=True, check=True)
    subprocess.run(["tar", "-czf", archive, unpacked], cwd=folder, check=True)
    shutil.rmtree(f"{folder}/{unpacked}")
    resum(folder, keys)


def test_root_maps_its_own_range_after_another_accounts_line(first_release, subordinate, keys, top):
    """verify-release as root, whose line in /etc/subuid comes after
    another account's, runs a program that writes its namespace's maps: they
    must map root's own range from 0 on. util-linux 2.38's --map-auto, as
    root, takes the first line, which newuidmap refuses."""
    del subordinate  # the maintainer's line, which comes before root's
    ranges = f"{ROOTS_FIRST}-{ROOTS_FIRST + 65535}"
    copy = "/tmp/liikuja-root-maps"
    # Left after, as usermod changes no account that runs a process, and root runs these proofs.
    subprocess.run(["usermod", "--add-subuids", ranges, "--add-subgids", ranges, "root"], check=True)
    try:
        with open("/etc/subuid") as lines:
            owners = [line.split(":")[0] for line in lines]
        assert "root" in owners and owners.index("root") > 0, f"root's line is not after another's: {owners}"
        copy_release(first_release.dist, copy)
        repacked_with(copy, PRINTS_ITS_MAPS, keys)
        done = subprocess.run(["env", "-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "timeout", "600",
                               f"{top}/release/verify-release", "--keyring", f"{keys.folder}/signing.asc", copy],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        assert done.returncode != 0, "release/verify-release, as root, takes a program that writes its namespace's maps"
        maps = re.sub(r"[ \n]+", " ", done.stderr)
        with open("/etc/subuid") as lines:
            listed = " ".join(lines.read().split())
        assert f" 0 {ROOTS_FIRST} 65536 0 {ROOTS_FIRST} 65536 " in maps, \
            f"root's sandbox does not map its own range from {ROOTS_FIRST} (/etc/subuid: {listed}): {done.stderr}"
        print(f"mapped from {ROOTS_FIRST}, after the lines of {' '.join(owners[:owners.index('root')])}")
    finally:
        shutil.rmtree(copy, ignore_errors=True)


def new_roots(subordinate, known):
    """The folder of roots, of the maintainer's subordinate ids, that a run
    has made and named its run in, once there is one not among `known`;
    None after a minute without."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for folder in glob.glob(ROOTS):
            try:
                if os.path.islink(folder) or os.lstat(folder).st_uid != subordinate or folder in known:
                    continue
                with open(f"{folder}/.run") as run:
                    if len(run.read().splitlines()) >= 2:
                        return folder
            except OSError:
                continue
        time.sleep(0.1)
    return None


def children(pids):
    """The processes whose parent is one of the pids."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            if parent in pids:
                found.append(int(entry))
    return found


PR_SET_CHILD_SUBREAPER = 36


def subreaper(on):
    """Has this process, or no longer, take in the orphans below it, which
    it then reaps: where the system's first process reaps none, a killed
    run would stay a zombie, which the next run takes for a run that goes on."""
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(PR_SET_CHILD_SUBREAPER, int(on), 0, 0, 0) == 0, os.strerror(ctypes.get_errno())


def reap(pids):
    """Waits for the processes, taken in as orphans, to end, as their parents would have."""
    left, deadline = set(pids), time.monotonic() + 10
    while left and time.monotonic() < deadline:
        for pid in list(left):
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    left.discard(pid)
            except ChildProcessError:
                if not os.path.exists(f"/proc/{pid}"):
                    left.discard(pid)
        time.sleep(0.05)


def kill_tree(pid):
    """Kills the process and every process below it with SIGKILL, as a
    machine that ends a session does, which no process can answer: each
    stopped first, from the top down, so that none starts another meanwhile.
    Returns the processes below it."""
    stopped, level = [], [pid]
    while level:
        for each in level:
            try:
                os.kill(each, signal.SIGSTOP)
            except ProcessLookupError:
                pass
        stopped += level
        level = [each for each in children(set(level)) if each not in stopped]
    for each in stopped:
        try:
            os.kill(each, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return stopped[1:]


def test_the_next_run_removes_the_roots_of_a_killed_run_and_keeps_those_of_a_run_that_goes_on(
        first_release, subordinate, maintainer, keys, top):
    """A run killed by SIGKILL leaves its roots, its subordinate root's,
    which the maintainer alone cannot remove; the next run must remove them,
    and keep those of a run that goes on, which, stopped as Ctrl-C would,
    removes its own."""
    before = set(glob.glob("/tmp/liikuja-*"))
    verify = [f"{top}/release/verify-release", "--keyring", f"{keys.folder}/signing.asc", first_release.dist]
    runs = []

    def start_verifying():
        runs.append(maintainer.account.start(verify, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return runs[-1]

    try:
        live_run = start_verifying()
        live = new_roots(subordinate, set())
        assert live, "the run that goes on made no roots within a minute"
        killed_run = start_verifying()
        killed = new_roots(subordinate, {live})
        assert killed, "the run to kill made no roots within a minute"
        subreaper(True)
        try:
            below = kill_tree(killed_run.pid)
            killed_run.wait()
            reap(below)
        finally:
            subreaper(False)
        assert os.path.isdir(killed), "the run killed by SIGKILL left no roots"
        removed = maintainer.account.run(["rm", "-rf", killed])
        assert removed.returncode != 0, f"the maintainer removes {killed} with rm -rf"
        next_run = start_verifying()
        deadline = time.monotonic() + 60
        while os.path.lexists(killed) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert not os.path.lexists(killed), f"the next run left the killed run's {killed}"
        assert os.path.lexists(live), f"the next run removed {live}, of a run that goes on"
        assert next_run.poll() is None, "the next run ended before it was stopped"
        for run in (live_run, next_run):
            try:
                os.killpg(run.pid, signal.SIGINT)
            except ProcessLookupError:
                pass
        for run in (live_run, next_run):
            run.wait()
        assert not os.path.lexists(live), f"the run that went on, stopped, left {live}"
        print(f"the next run removed {killed}, and kept {live} of the run that went on, which removed it once stopped")
    finally:
        for run in runs:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGTERM)
                run.wait()
        # The killed run's own folders, which no run of the tool removes.
        for folder in set(glob.glob("/tmp/liikuja-*")) - before:
            if os.lstat(folder).st_uid == os.stat(maintainer.home).st_uid:
                subprocess.run(["rm", "-rf", "--one-file-system", "--", folder], check=False)
