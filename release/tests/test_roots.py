"""The roots' bookkeeping: the .run file that names the run which made them,
by which the next run tells a killed run's roots from a live one's, the
mirror that Debian roots come from, and what a refused namespace says."""

import os
import subprocess
import time
import sys

import pytest

from liikuja_release import roots
from liikuja_release.lifecycle import Refused


@pytest.fixture(autouse=True)
def as_verify_release(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["release/verify-release"])


def test_a_run_is_named_by_its_process_and_the_time_it_started():
    named = roots.run_named(os.getpid())
    pid, started = named.split(" ")
    assert pid == str(os.getpid()) and started.isdigit()
    assert roots.run_named(os.getpid()) == named
    assert roots.RUN_LINE.fullmatch(named)


def test_a_process_that_is_gone_names_no_run():
    ended = subprocess.Popen(["true"])
    ended.wait()
    assert roots.run_named(ended.pid) is None


def test_a_process_that_has_ended_unreaped_names_no_run():
    ended = subprocess.Popen(["true"])
    # A zombie until waited for, as a killed run is where nothing reaps it.
    while not open(f"/proc/{ended.pid}/stat").read().rsplit(") ", 1)[1].startswith("Z"):
        time.sleep(0.01)
    try:
        assert roots.run_named(ended.pid) is None
    finally:
        ended.wait()


def test_another_process_is_another_run():
    child = subprocess.Popen(["sleep", "5"])
    try:
        assert roots.run_named(child.pid) not in (None, roots.run_named(os.getpid()))
        assert roots.run_named(child.pid).startswith(f"{child.pid} ")
    finally:
        child.kill()
        child.wait()


@pytest.mark.parametrize("text, named", [
    ("123 456\n/tmp/liikuja-unpacking.abcd1234\n", ("123 456", "/tmp/liikuja-unpacking.abcd1234")),
    ("123 456\n\n", ("123 456", "")),
    (" 123 456\t\n/tmp/x\nmore\n", ("123 456", "/tmp/x")),
    ("123 456\n/tmp/liikuja-unpacking.abcd1234", None),
    ("123 456\n", None),
    ("", None),
    ("123\n/tmp/x\n", None),
    ("123  456\n/tmp/x\n", None),
    ("123 456 789\n/tmp/x\n", None),
    ("pid 456\n/tmp/x\n", None),
])
def test_a_run_file_is_two_ended_lines_the_first_a_process_and_its_start(text, named):
    assert roots.parse_run(text) == named


def test_a_run_file_as_make_roots_writes_it_names_this_run(tmp_path):
    written = tmp_path / ".run"
    subprocess.run(["sh", "-c", 'printf "%s\\n" "$1" "$2" >"$3"', "sh", roots.run_named(os.getpid()),
                    "/tmp/liikuja-unpacking.a_b0c1d2", str(written)], check=True)
    run, left = roots.parse_run(written.read_text())
    assert run == roots.run_named(os.getpid())
    assert left == "/tmp/liikuja-unpacking.a_b0c1d2"


@pytest.mark.parametrize("left, removed", [
    ("/tmp/liikuja-unpacking.abcd1234", True),
    ("/tmp/liikuja-unpacking.ab_d1234", False),
    ("/tmp/liikuja-unpacking.abcd123", False),
    ("/tmp/liikuja-unpacking.abcd1234/..", False),
    ("/tmp/liikuja-unpacking.abc/1234", False),
    ("/home/liikuja-unpacking.abcd1234", False),
    ("/tmp/liikuja-roots.abcd1234", False),
])
def test_only_an_unpacking_folder_of_a_run_is_emptied_with_its_roots(left, removed):
    assert bool(roots.UNPACKING.fullmatch(left)) == removed


class Listed:
    """A run whose one command prints `out`."""

    def __init__(self, out):
        self.out = out

    def output(self, args, **options):
        assert args[:2] == ["apt-get", "indextargets"]
        return self.out


# Mirrors as local folders: what apt's lists name, read as the tool reads them.
@pytest.mark.parametrize("out, mirror", [
    ("file:///srv/debian bookworm\nfile:///srv/debian bookworm\n", "file:///srv/debian"),
    ("file:///srv/debian-security bookworm-security\nfile:///srv/debian bookworm\n", "file:///srv/debian"),
    ("file:///srv/local\n", "file:///srv/local"),
])
def test_roots_come_from_the_first_mirror_of_a_suite_without_a_dash(out, mirror):
    assert roots.apt_mirror(Listed(out)) == mirror


@pytest.mark.parametrize("out", ["", "file:///srv/security bookworm-security\n", "\nfile:///srv/d x\n"])
def test_apt_without_such_a_mirror_is_refused(out):
    with pytest.raises(Refused, match="^apt names no mirror to make a Debian root from$"):
        roots.apt_mirror(Listed(out))


USER = "root"


@pytest.mark.parametrize("said, message, shown", [
    ("newuidmap: uid range [0-65536) -> [100000-165536) not allowed\n",
     f"newuidmap or newgidmap refuses {USER} the subordinate ids that /etc/subuid and /etc/subgid give it first:"
     " newuidmap: uid range [0-65536) -> [100000-165536) not allowed", ""),
    ("unshare: unshare failed: Operation not permitted\n",
     f"no user namespace of {USER}'s subordinate ids can be made here (in a chroot, enter the root with"
     " pivot_root instead; newuidmap and newgidmap of uidmap must be installed)",
     "unshare: unshare failed: Operation not permitted\n"),
    ("", f"no user namespace of {USER}'s subordinate ids can be made here (in a chroot, enter the root with"
     " pivot_root instead; newuidmap and newgidmap of uidmap must be installed)", ""),
])
def test_a_refused_namespace_says_what_unshare_said_and_why(tmp_path, monkeypatch, capsys, said, message, shown):
    monkeypatch.setattr(roots.sandbox_, "account", lambda: (USER, 0))
    log = tmp_path / "running.log"
    log.write_text(said)
    with pytest.raises(Refused) as refused:
        roots.namespace_refused(str(log))
    assert str(refused.value) == message
    assert capsys.readouterr().err == shown


class Unused:
    def start(self, *args, **options):
        raise AssertionError("nothing to run")

    call = start


def test_an_unpacking_folder_of_the_users_own_folders_needs_no_namespace(tmp_path):
    (tmp_path / "own").mkdir()
    (tmp_path / "file").write_text("")
    os.symlink("/", tmp_path / "link")
    assert roots.empty_unpacked(Unused(), str(tmp_path)) == 0


def test_roots_are_named_below_their_folder():
    made = roots.Roots("/tmp/liikuja-roots.abcd1234", "/tmp/liikuja-unpacking.abcd1234", "/w/running")
    assert made.path("debian") == "/tmp/liikuja-roots.abcd1234/debian"
