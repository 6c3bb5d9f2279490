"""CI's proofs that the release tools stop cleanly midway: make-release
stopped as Ctrl-C would leaves dist/ as it was; publish stopped leaves the
old tree or the new whole; verify-release stopped, by Ctrl-C or by SIGTERM
to it alone, leaves nothing of the run. Whatever the stop, no process or
folder of the run is left."""

import dataclasses
import glob
import hashlib
import os
import pwd
import shutil
import signal
import subprocess
import time

import pytest

from trees import URL

STOPPED = "/tmp/liikuja-stopped-publish"


def shell_status(status):
    """A child's status as a shell gives it: 128 + the signal that ended it."""
    return 128 - status if status < 0 else status


def waited_for(condition, seconds, pause):
    """Whether the condition holds within the seconds, tried every pause."""
    deadline = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(pause)


def maintainers_processes(maintainer, *pgrep):
    """The maintainer's processes, or those pgrep's options and pattern
    choose, in this system's mount namespace, not in another root of the
    machine whose account has the same id: `pid command` lines."""
    ours = os.readlink("/proc/self/ns/mnt")
    found = subprocess.run(["pgrep", "-u", maintainer.name, *pgrep], capture_output=True, text=True).stdout
    lines = []
    for pid in found.split():
        try:
            if os.readlink(f"/proc/{pid}/ns/mnt") != ours:
                continue
        except OSError:
            continue
        shown = subprocess.run(["ps", "-o", "pid=,args=", "-p", pid], capture_output=True, text=True).stdout
        lines += shown.splitlines()
    return lines


def owned(folders, uids):
    """What the ids own in the folders, not below, sorted; what goes meanwhile left out."""
    found = []
    for folder in folders:
        for path in sorted(glob.glob(f"{folder}/*") + glob.glob(f"{folder}/.*")):
            try:
                if os.lstat(path).st_uid in uids:
                    found.append(path)
            except FileNotFoundError:
                pass
    return found


def maintainers_leftovers(maintainer, checkout):
    """What the maintainer owns in the folders for temporary files, and the
    copies beside dist/, where a release's own folders must not be left."""
    mine = owned(sorted({"/tmp", maintainer.tmpdir}), {pwd.getpwnam(maintainer.name).pw_uid})
    return sorted(mine) + sorted(glob.glob(f"{glob.escape(checkout)}/.dist-*"))


def subordinates_processes(subordinate):
    """The processes of the subordinate ids from the first on, anywhere: `uid pid command` lines."""
    if subordinate is None:
        return []
    listed = subprocess.run(["ps", "-eo", "uid=,pid=,args="], capture_output=True, text=True).stdout.splitlines()
    return [line for line in listed if subordinate <= int(line.split()[0]) < subordinate + 65536]


def verify_leftovers(maintainer, subordinate):
    """What a run of release/verify-release may leave: the maintainer's
    processes here and its subordinate ids' anywhere, its folders in /tmp
    and /var/tmp, and mounts of its roots."""
    left = maintainers_processes(maintainer) + subordinates_processes(subordinate)
    left += owned(["/tmp", "/var/tmp"], {pwd.getpwnam(maintainer.name).pw_uid, subordinate})
    with open("/proc/self/mountinfo") as mounts:
        left += [line.rstrip("\n") for line in mounts if "liikuja-roots" in line]
    return left


def release_sums(dist):
    """The checksums of dist/'s files, to tell whether a run changed it."""
    sums = {}
    for name in sorted(os.listdir(dist)):
        with open(os.path.join(dist, name), "rb") as data:
            sums[name] = hashlib.file_digest(data, "sha256").hexdigest()
    return sums


@dataclasses.dataclass(frozen=True)
class Runs:
    """The stop comes once a process of the run has this name."""
    program: str

    def __str__(self):
        return f"while {self.program} runs"


@dataclasses.dataclass(frozen=True)
class Made:
    """The stop comes once this path is in the folder that publish makes beside the tree."""
    path: str

    def __str__(self):
        return f"once its new folder beside the tree holds {self.path}"


@dataclasses.dataclass(frozen=True)
class Stop:
    tool: str
    signal: signal.Signals
    to: str  # "group", as Ctrl-C sends it, or "tool", the tool's process alone
    once: object  # Runs or Made
    kept: str  # what must be as it was: "dist/", "the tree" (the old or the new whole), "nothing of the run"


STOPS = [
    pytest.param(Stop("make-release", signal.SIGINT, "group", Runs("cc1plus"), "dist/"),
                 id="make-release-stopped-by-ctrl-c-while-it-compiles-leaves-dist-as-it-was"),
    pytest.param(Stop("make-release", signal.SIGINT, "group", Runs("cpack"), "dist/"),
                 id="make-release-stopped-by-ctrl-c-while-it-packs-leaves-dist-as-it-was"),
    pytest.param(Stop("publish", signal.SIGINT, "group", Made("tree"), "the tree"),
                 id="publish-stopped-by-ctrl-c-once-it-has-made-its-new-tree-beside-the-old-leaves-a-whole-tree"),
    pytest.param(Stop("publish", signal.SIGINT, "group", Made("tree/releases"), "the tree"),
                 id="publish-stopped-by-ctrl-c-once-it-has-carried-the-published-release-over-leaves-a-whole-tree"),
    pytest.param(Stop("publish", signal.SIGINT, "group", Made("tree/apt/dists"), "the tree"),
                 id="publish-stopped-by-ctrl-c-while-it-indexes-the-pools-leaves-a-whole-tree"),
    pytest.param(Stop("verify-release", signal.SIGINT, "group", Runs("dpkg"), "nothing of the run"),
                 id="verify-release-stopped-by-ctrl-c-while-dpkg-installs-a-package-in-its-sandbox-leaves-nothing"),
    pytest.param(Stop("verify-release", signal.SIGINT, "group", Runs("mmdebstrap"), "nothing of the run"),
                 id="verify-release-stopped-by-ctrl-c-while-mmdebstrap-makes-its-root-leaves-nothing"),
    pytest.param(Stop("verify-release", signal.SIGTERM, "tool", Runs("mmdebstrap"), "nothing of the run"),
                 id="verify-release-stopped-by-sigterm-to-the-tool-alone-while-mmdebstrap-makes-its-root-leaves-nothing"),
]


class Case:
    """A stopped run's tool: what it is started with, what is taken before,
    and what must hold after."""

    def __init__(self, request, stop):
        self.request, self.stop = request, stop
        self.maintainer = request.getfixturevalue("maintainer")
        self.checkout = request.getfixturevalue("checkout")
        self.first_release = request.getfixturevalue("first_release")
        self.keys = request.getfixturevalue("keys")
        self.subordinate = None

    def others_ended(self):
        """Waits for every other run of the maintainer's, here, and of its
        subordinate ids, to end, as a run in the background does, since
        what a stopped run leaves is told by what is left of the
        maintainer's; fails after a quarter of an hour."""
        self.keys.stop_agents()

        def running():
            return maintainers_processes(self.maintainer) + subordinates_processes(self.subordinate)
        assert waited_for(lambda: not running(), 900, 0.5), \
            f"other runs of the maintainer's go on, beside which a stopped run cannot be told apart: {running()}"

    def subordinate_ids(self):
        """The maintainer's subordinate ids, given once no process of its
        runs, as gpg-agent would be, since usermod changes no account that
        runs a process."""
        self.keys.stop_agents()
        return self.request.getfixturevalue("subordinate_ids")

    def reached(self, child):
        once = self.stop.once
        if isinstance(once, Made):
            return bool(glob.glob(f"{STOPPED}/.folder.new.*/{once.path}"))
        if maintainers_processes(self.maintainer, "-x", once.program):
            return True
        return self.subordinate is not None and subprocess.run(
            ["pgrep", "-u", str(self.subordinate), "-x", once.program], capture_output=True).returncode == 0

    def signalled(self, child):
        """The process the signal goes to: the group's leader, or the tool,
        found as a shell would find it."""
        if self.stop.to == "group":
            return -child.pid
        found = subprocess.run(["pgrep", "-o", "-g", str(child.pid), "-f", f"release/{self.stop.tool}"],
                               capture_output=True, text=True).stdout.split()
        assert found, f"no process of release/{self.stop.tool} in the run's group to stop"
        return int(found[0])


class MakeRelease(Case):
    def before(self):
        self.dist = self.first_release.dist
        self.sums = release_sums(self.dist)
        self.leftovers = maintainers_leftovers(self.maintainer, self.checkout)

    def start(self):
        return self.maintainer.start([f"{self.checkout}/release/make-release"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def after(self, status, said):
        assert status != 0, f"release/make-release, stopped {said}, says that it succeeded"
        self.keys.stop_agents()
        assert release_sums(self.dist) == self.sums, f"release/make-release, stopped {said}, changed dist/"
        # Given a moment to end, as each stopped process is.
        waited_for(lambda: not maintainers_processes(self.maintainer), 10, 0.2)
        left = maintainers_processes(self.maintainer)
        assert not left, f"release/make-release, stopped {said}, left processes: {left}"
        now = maintainers_leftovers(self.maintainer, self.checkout)
        assert now == self.leftovers, \
            f"release/make-release, stopped {said}, left its folders: {sorted(set(now) - set(self.leftovers))}"
        return "dist/ is as it was, and no process or folder of the run is left"


class Publish(Case):
    def before(self):
        self.subordinate_ids()
        # The first release's tree, and the second's added to it, by trees.py.
        published = self.request.getfixturevalue("published")
        self.first, self.second, self.second_release = published.first, published.second, published.second_release
        shutil.rmtree(STOPPED, ignore_errors=True)
        os.mkdir(STOPPED)
        subprocess.run(["cp", "-a", self.first, f"{STOPPED}/folder"], check=True)
        shutil.chown(STOPPED, self.maintainer.name)

    def start(self):
        return self.maintainer.start([f"{self.checkout}/release/publish", "--url", URL,
                                      self.second_release.dist, f"{STOPPED}/folder"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def after(self, status, said):
        group = str(self.group)
        gone = waited_for(lambda: subprocess.run(["pgrep", "-g", group], capture_output=True).returncode != 0, 10, 0.1)
        left = subprocess.run(["pgrep", "-a", "-g", group], capture_output=True, text=True).stdout
        assert gone, f"release/publish, stopped {said}, leaves processes: {left}"
        if subprocess.run(["diff", "-r", "-q", self.first, f"{STOPPED}/folder"], capture_output=True).returncode == 0:
            state = "the old tree"
            assert status != 0, f"release/publish, stopped {said}, says that it succeeded, but leaves the old tree"
        else:
            differs = subprocess.run(["diff", "-r", self.second, f"{STOPPED}/folder"], capture_output=True, text=True)
            assert differs.returncode == 0, \
                f"release/publish, stopped {said}, leaves a tree neither old nor new:\n{differs.stdout}"
            state = "the new tree"
        beside = sorted(set(os.listdir(STOPPED)) - {"folder"})
        assert not beside, f"release/publish, stopped {said}, leaves {' '.join(beside)} beside the folder"
        runs = glob.glob(f"{self.maintainer.tmpdir}/liikuja-publish.*")
        assert not runs, f"release/publish, stopped {said}, leaves {' '.join(runs)}"
        self.keys.stop_agents()
        shutil.rmtree(STOPPED, ignore_errors=True)
        return f"{state} in place, and nothing of the run left"


class VerifyRelease(Case):
    def before(self):
        self.subordinate = self.subordinate_ids()
        self.leftovers = verify_leftovers(self.maintainer, self.subordinate)

    def start(self):
        return self.maintainer.account.start(
            [f"{self.request.getfixturevalue('top')}/release/verify-release", "--keyring",
             f"{self.keys.folder}/signing.asc", self.first_release.dist],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def after(self, status, said):
        assert status != 0, f"release/verify-release, stopped {said}, says that it succeeded"
        waited_for(lambda: verify_leftovers(self.maintainer, self.subordinate) == self.leftovers, 20, 0.2)
        now = verify_leftovers(self.maintainer, self.subordinate)
        left = [line for line in now if line not in self.leftovers]
        assert now == self.leftovers, f"the run stopped {said} left:\n" + "\n".join(left)
        return "no process, folder or mount of the run is left"


CASES = {"make-release": MakeRelease, "publish": Publish, "verify-release": VerifyRelease}
# How long a run may take to reach where it is stopped, and how often that is looked at.
REACHED = {"make-release": (300, 0.2), "publish": (120, 0.01), "verify-release": (300, 0.1)}


@pytest.mark.parametrize("stop", STOPS)
def test_a_stopped_run_leaves_what_it_found(request, stop):
    case = CASES[stop.tool](request, stop)
    case.others_ended()
    case.before()
    said = f"with {stop.signal.name} to the {stop.to} {stop.once}"
    child = case.start()
    case.group = child.pid
    try:
        seconds, pause = REACHED[stop.tool]
        reached = waited_for(lambda: case.reached(child) or child.poll() is not None, seconds, pause)
        assert reached and child.poll() is None, (
            f"release/{stop.tool} ended, with status {shell_status(child.returncode)}, before it could be stopped "
            f"{stop.once}" if reached else f"the run of release/{stop.tool} to stop never got {stop.once}")
        os.kill(case.signalled(child), stop.signal)
        status = shell_status(child.wait())
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    print(f"release/{stop.tool}, stopped {said}, with status {status}: {case.after(status, said)}")
