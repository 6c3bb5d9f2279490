"""The sandboxes' confinement: whose subordinate ids make their namespaces,
the refusal that says how to get some, and the exact command that confines
what runs there, its time cut to what is left of the run."""

import subprocess
import sys

import pytest

from liikuja_release import sandbox
from liikuja_release.lifecycle import Refused

OTHERS_FIRST = "maint:200000:65536\nroot:100000:65536\n"


@pytest.fixture(autouse=True)
def as_verify_release(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["release/verify-release"])


@pytest.mark.parametrize("text, user, uid, found", [
    ("root:100000:65536\n", "root", 0, ("100000", "65536")),
    ("0:100000:65536\n", "root", 0, ("100000", "65536")),
    ("1000:300000:65536\n", "maint", 1000, ("300000", "65536")),
    ("root:100000:65536\nroot:500000:65536\n", "root", 0, ("100000", "65536")),
    (OTHERS_FIRST, "root", 0, ("100000", "65536")),
    (OTHERS_FIRST, "maint", 1000, ("200000", "65536")),
    ("maintainer:200000:65536\n", "maint", 1000, None),
    ("10000:200000:65536\n", "maint", 1000, None),
    ("", "root", 0, None),
    (None, "root", 0, None),
    ("root:abc\n", "root", 0, ("abc", "")),
    ("root\n", "root", 0, ("", "")),
])
def test_the_first_range_is_the_first_line_that_names_the_user_or_its_id(text, user, uid, found):
    assert sandbox.subordinate_range(text, user, uid) == found


@pytest.mark.parametrize("subuid, subgid, options", [
    ("root:100000:65536\n", "root:300000:1000\n", ["--map-users=100000,0,65536", "--map-groups=300000,0,1000"]),
    (OTHERS_FIRST, OTHERS_FIRST, ["--map-users=100000,0,65536", "--map-groups=100000,0,65536"]),
    ("root:100000:65536\n", "", ["--map-auto"]),
    ("", "root:100000:65536\n", ["--map-auto"]),
    ("root:100000:many\n", "root:100000:65536\n", ["--map-auto"]),
    ("root:-1:65536\n", "root:100000:65536\n", ["--map-auto"]),
    ("root:100000\n", "root:100000:65536\n", ["--map-auto"]),
])
def test_the_namespace_maps_the_first_ranges_or_lets_unshare_say_there_are_none(subuid, subgid, options):
    assert sandbox.namespace_options(subuid, subgid, "root", 0) == options


def test_a_command_in_the_namespace_is_its_root():
    command = sandbox.namespaced(["cat", "/proc/self/uid_map"], ["--map-auto"])
    assert command == ["unshare", "--map-auto", "--setuid", "0", "--setgid", "0", "--", "cat", "/proc/self/uid_map"]


def needs(user, path):
    return (
        f"{user} has no range of 65536 subordinate ids in {path}, which its sandboxes are made of: give it one"
        " that no other account has, as root, with usermod --add-subuids 100000-165535 --add-subgids"
        f" 100000-165535 {user}, or a line {user}:100000:65536 in /etc/subuid and /etc/subgid"
    )


@pytest.mark.parametrize("subuid, subgid, problem", [
    ("maint:100000:65536\n", "maint:100000:65536\n", None),
    ("maint:100000:70000\n", "1000:100000:65536\n", None),
    ("maint:100000:65535\n", "maint:100000:65536\n", needs("maint", "/etc/subuid")),
    ("maint:100000:65536\n", "maint:100000:100\n", needs("maint", "/etc/subgid")),
    ("", "maint:100000:65536\n", needs("maint", "/etc/subuid")),
    ("maint:100000:65536\n", None, needs("maint", "/etc/subgid")),
    ("other:100000:65536\nmaint:1:10\n", "maint:100000:65536\n", needs("maint", "/etc/subuid")),
    ("maint:100000:lots\n", "maint:100000:65536\n", needs("maint", "/etc/subuid")),
])
def test_a_user_needs_a_first_range_of_65536_ids_in_each_file(subuid, subgid, problem):
    assert sandbox.subordinate_ids_problem(subuid, subgid, "maint", 1000) == problem


def test_the_refusal_is_the_tools(monkeypatch):
    monkeypatch.setattr(sandbox, "id_file", lambda path: "")
    monkeypatch.setattr(sandbox, "account", lambda: ("maint", 1000))
    with pytest.raises(Refused, match="^maint has no range of 65536 subordinate ids in /etc/subuid, "):
        sandbox.require_subordinate_ids()


@pytest.mark.parametrize("limit, left, kept", [
    (300, None, 300),
    (300, 3000, 300),
    (300, 300, 300),
    (300, 120, 120),
    (60, 1, 1),
])
def test_a_sandbox_has_its_limit_or_what_is_left_of_the_run(limit, left, kept):
    assert sandbox.sandbox_limit(limit, left, "/roots/a", ["/program"]) == kept


@pytest.mark.parametrize("left", [0, -5])
def test_a_sandbox_is_refused_once_the_run_has_no_time_left(left):
    message = "the run has taken its 3600 seconds: stopped before /roots/a /bin/sh -c true"
    with pytest.raises(Refused) as refused:
        sandbox.sandbox_limit(300, left, "/roots/a", ["/bin/sh", "-c", "true"])
    assert str(refused.value) == message


NAMESPACE = ["--map-users=100000,0,65536", "--map-groups=100000,0,65536"]


def outside(command):
    """What the command runs before bwrap, and bwrap's options."""
    at = command.index("bwrap")
    return command[:at], command[at:]


def test_a_sandbox_is_timed_namespaced_watched_limited_and_cleared_before_bwrap():
    before, _ = outside(sandbox.sandbox_command(NAMESPACE, "/roots/a", ["/program"], limit=60))
    confines = sandbox.CONFINES
    assert before == [
        "timeout", "--kill-after=10", "60",
        "unshare", *NAMESPACE, "--setuid", "0", "--setgid", "0", "--",
        "/bin/sh", "-c", confines.watched(), "sh", "/roots/a", "4194304",
        "prlimit", "--nproc=1024", "--fsize=1073741824", "--",
        "env", "-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "TMPDIR=/tmp",
    ]  # fmt: skip
    assert confines.watched().startswith("files=100000\nroot=$1 disk=$2\n")
    assert confines.watched().endswith('kill "$!" 2>/dev/null\nexit "$status"')


def test_bwrap_gets_every_namespace_but_the_users_and_the_mounts_in_order():
    command = sandbox.sandbox_command(
        NAMESPACE, "/roots/a", ["/dev/emulator", "/program/liikuja"],
        ro=[("/usr", "/usr"), ("/usr/bin/qemu-aarch64", "/dev/emulator")], rw=[("/roots/b/program", "/program")],
    )  # fmt: skip
    _, bwrap = outside(command)
    assert bwrap == [
        "bwrap", "--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup",
        "--die-with-parent", "--new-session", "--cap-drop", "ALL",
        "--bind", "/roots/a", "/", "--proc", "/proc", "--dev", "/dev", "--size", "67108864", "--tmpfs", "/dev/shm",
        "--ro-bind", "/usr", "/usr", "--ro-bind", "/usr/bin/qemu-aarch64", "/dev/emulator",
        "--bind", "/roots/b/program", "/program", "--remount-ro", "/dev",
        "--chdir", "/", "--", "/dev/emulator", "/program/liikuja",
    ]  # fmt: skip
    assert command[2] == "300"


def test_a_capable_sandbox_keeps_what_dpkg_and_rpm_install_with_alone():
    _, bwrap = outside(sandbox.sandbox_command(NAMESPACE, "/r", ["dpkg"], capable=True))
    options = bwrap[bwrap.index("--new-session") + 1:bwrap.index("--bind")]
    added = {options[at + 1] for at in range(2, len(options), 2)}
    assert options[:2] == ["--cap-drop", "ALL"] and set(options[2::2]) == {"--cap-add"}
    assert added == {f"CAP_{name}" for name in (
        "CHOWN", "DAC_OVERRIDE", "DAC_READ_SEARCH", "FOWNER", "FSETID", "KILL", "SETGID", "SETUID",
        "SETPCAP", "SYS_CHROOT", "SETFCAP", "AUDIT_WRITE")}
    assert "CAP_SYS_ADMIN" not in added


class Started:
    """A run that records what it starts, and whose child ends with `status`."""

    def __init__(self, status, deadline=None):
        self.status, self.deadline, self.started = status, deadline, []

    def start(self, args, **options):
        self.started.append((args, options))
        return object()

    def wait(self, child):
        return self.status


@pytest.fixture
def namespace(monkeypatch):
    monkeypatch.setattr(sandbox, "user_namespace_options", lambda: NAMESPACE)


def test_a_sandbox_is_given_no_file_but_standard_input_output_and_error(namespace):
    run = Started(0)
    assert sandbox.sandbox(run, "/roots/a", ["/program"], stdin=subprocess.DEVNULL) == 0
    (args, options), = run.started
    assert options == {"stdin": subprocess.DEVNULL, "stdout": None, "stderr": None, "close_fds": True, "pass_fds": ()}
    assert args[:3] == ["timeout", "--kill-after=10", "300"]


@pytest.mark.parametrize("status, returned, said", [
    (124, 124, "verify-release: stopped /program --flag after 300 seconds\n"),
    (-9, 137, ""),
    (3, 3, ""),
])
def test_a_sandbox_that_is_stopped_says_so(namespace, capsys, status, returned, said):
    assert sandbox.sandbox(Started(status), "/roots/a", ["/program", "--flag"]) == returned
    assert capsys.readouterr().err == said


def test_a_run_without_time_left_starts_no_sandbox(namespace):
    import time

    run = Started(0, deadline=time.monotonic() - 1)
    with pytest.raises(Refused, match="^the run has taken its 3600 seconds: stopped before /roots/a /program$"):
        sandbox.sandbox(run, "/roots/a", ["/program"])
    assert run.started == []
