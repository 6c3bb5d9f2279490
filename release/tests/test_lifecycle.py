"""A run's lifecycle: its children's groups stopped whole, a stop acted on as
the run ends or once what it holds is done, and how the run ends."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from liikuja_release import lifecycle


@pytest.fixture(autouse=True)
def quick_grace(monkeypatch):
    """A stopped group's grace, short: the rule, not its length, is proven."""
    monkeypatch.setattr(lifecycle, "TERM_GRACE", 0.5)


@pytest.fixture
def own_signals(monkeypatch):
    """The test process's handlers of the stops, its name and LC_ALL, put back
    after a run that caught or ignored them."""
    saved = {signum: signal.getsignal(signum) for signum in lifecycle.STOPS}
    monkeypatch.setattr(sys, "argv", ["release/verify-release"])
    monkeypatch.setenv("LC_ALL", os.environ.get("LC_ALL", "C"))
    yield
    for signum, handler in saved.items():
        signal.signal(signum, handler)


def alive(pid):
    """Whether the process is there and no zombie."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


def started(run, script):
    """A child running the shell script, once it has printed its first line,
    which is returned."""
    child = run.start(["sh", "-c", script], stdout=subprocess.PIPE, text=True)
    return child, child.stdout.readline().strip()


def test_a_child_that_ignores_term_is_killed_after_the_grace_and_its_group_is_gone(run):
    child, _ = started(run, 'trap "" TERM; echo ready; exec sleep 60')
    began = time.monotonic()
    run.stop_groups([child.pid])
    assert time.monotonic() - began >= lifecycle.TERM_GRACE
    assert not lifecycle.group_alive(child.pid)
    assert child.returncode == -signal.SIGKILL
    assert child.pid not in run.running


@pytest.mark.parametrize("grandchild", [
    "sleep 60",
    '(trap "" TERM; exec sleep 60)',
])
def test_a_grandchild_in_the_childs_group_is_gone_too(run, grandchild):
    child, pid = started(run, f"{grandchild} & echo $!; wait")
    assert alive(int(pid))
    run.stop_groups([child.pid])
    assert not alive(int(pid))
    assert not lifecycle.group_alive(child.pid)


def test_a_stop_while_the_run_waits_ends_it_with_143_and_leaves_no_process_or_folder(own_signals, tmp_path):
    made = {}

    started = tmp_path / "started"

    def body(run, _argv):
        made["folder"] = run.make_folder(str(tmp_path), "liikuja-test")
        # The child stops the run, then goes on until it is stopped itself;
        # the stop may come before run.start returns, or while it waits.
        child = run.start(["sh", "-c", 'echo $$ >"$1" && kill -TERM "$PPID"; exec sleep 60', "sh", str(started)])
        run.wait(child)
        made["waited"] = True

    assert lifecycle.main(body, []) == 128 + signal.SIGTERM
    assert "waited" not in made
    assert not lifecycle.group_alive(int(started.read_text()))
    assert not os.path.exists(made["folder"])


def test_a_stop_while_the_run_holds_stops_is_acted_on_only_at_the_blocks_end(own_signals):
    run = lifecycle.Run()
    run.catch_stops()
    done = []
    with pytest.raises(lifecycle.Stopped) as stop:
        with run.held():
            os.kill(os.getpid(), signal.SIGTERM)
            for _ in range(500):
                if run.pending:
                    break
                time.sleep(0.01)
            done.append(run.pending)
    assert done == [signal.SIGTERM]
    assert stop.value.signum == signal.SIGTERM
    assert run.pending is None


def test_a_refusal_ends_the_run_with_1_and_the_tools_name_and_message_on_stderr(own_signals, capsys):
    def body(_run, _argv):
        lifecycle.refuse("the release", "holds no SHA256SUMS")

    assert lifecycle.main(body, []) == 1
    captured = capsys.readouterr()
    assert captured.err == "verify-release: the release holds no SHA256SUMS\n"
    assert captured.out == ""


@pytest.mark.parametrize("status", [1, 7, 255])
def test_a_failed_command_ends_the_run_with_its_status(own_signals, status):
    def body(run, _argv):
        run.call(["sh", "-c", f"exit {status}"])

    assert lifecycle.main(body, []) == status


def test_a_failed_command_that_is_not_checked_gives_its_status_and_the_run_goes_on(run):
    assert run.call(["sh", "-c", "exit 3"], check=False) == 3


def test_a_refusal_while_stops_are_held_ends_the_run_with_its_message_not_the_stop(own_signals, capsys):
    def body(run, _argv):
        with run.held():
            os.kill(os.getpid(), signal.SIGTERM)
            for _ in range(500):
                if run.pending:
                    break
                time.sleep(0.01)
            lifecycle.refuse("another release/publish runs in /srv")

    assert lifecycle.main(body, []) == 1
    assert capsys.readouterr().err == "verify-release: another release/publish runs in /srv\n"


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_names_and_messages_are_written_as_the_bytes_they_came_as(tmp_path, locale):
    tool = tmp_path / "publish"
    tool.write_text(
        "import os, sys\n"
        f"sys.path.insert(0, {str(pathlib.Path(lifecycle.__file__).parents[1])!r})\n"
        "from liikuja_release import lifecycle\n"
        "def body(run, argv):\n"
        "    print('out', os.fsdecode(b'\\xfe'))\n"
        "    lifecycle.refuse('err', os.fsdecode(b'\\xff'))\n"
        "sys.exit(lifecycle.main(body, []))\n"
    )
    ended = subprocess.run([sys.executable, "-IB", str(tool)], capture_output=True, env={"LC_ALL": locale})
    assert (ended.returncode, ended.stdout, ended.stderr) == (1, b"out \xfe\n", b"publish: err \xff\n")


@pytest.mark.parametrize("call, names, why", [
    (lambda folder: open(f"{folder}/missing", "rb"), ["missing"], "No such file or directory"),
    (lambda folder: os.rename(f"{folder}/gone", f"{folder}/new\n"), ["gone", "new\n"], "No such file or directory"),
    (lambda folder: os.mkdir(folder), [""], "File exists"),
])
def test_an_error_of_the_system_ends_the_run_with_1_and_a_message_not_a_traceback(own_signals, capsys, tmp_path,
                                                                                  call, names, why):
    assert lifecycle.main(lambda _run, _argv: call(tmp_path), []) == 1
    shown = " to ".join(lifecycle.words.shown(os.path.join(tmp_path, name) if name else str(tmp_path))
                        for name in names)
    assert capsys.readouterr().err == f"verify-release: {shown}: {why}\n"


def test_a_stop_that_comes_while_no_folder_can_be_made_ends_the_run_as_the_stop(own_signals, monkeypatch, capsys,
                                                                                  tmp_path):
    def body(run, _argv):
        def refused(path, _mode=0o777):
            os.kill(os.getpid(), signal.SIGTERM)
            for _ in range(500):
                if run.pending:
                    break
                time.sleep(0.01)
            raise PermissionError(13, "Permission denied", path)

        monkeypatch.setattr(lifecycle.os, "mkdir", refused)
        run.make_folder(str(tmp_path), "liikuja-test")

    assert lifecycle.main(body, []) == 128 + signal.SIGTERM
    assert capsys.readouterr().err == ""
