"""The builds' checks and counts: the files each gives, a Debian package's
installed size, and the jobs that run them all at once."""

import os
import time

import pytest

from liikuja_release import builds, lifecycle
from liikuja_release.lifecycle import Refused


def folder_of(tmp_path, names):
    folder = tmp_path / "packages"
    folder.mkdir()
    for name in names:
        (folder / name).write_text("")
    return str(folder)


@pytest.mark.parametrize("made, expected, message", [
    (["liikuja-a"], ["liikuja-a", "liikuja-b"],
     "cpack made no liikuja-b, which release/targets says the release gives"),
    (["liikuja-a", "liikuja-c", "liikuja-b"], ["liikuja-a"],
     "cpack made liikuja-b liikuja-c too, which release/targets does not name"),
    (["liikuja-x"], ["liikuja_b", "liikuja-a"],
     "cpack made no liikuja-a liikuja_b, which release/targets says the release gives"),
])
def test_files_missing_are_named_first_and_then_those_beside(tmp_path, made, expected, message):
    with pytest.raises(Refused) as refused:
        builds.expect_files(folder_of(tmp_path, made), expected, "cpack")
    assert str(refused.value) == message


def test_only_regular_files_named_liikuja_count_as_made(tmp_path):
    folder = folder_of(tmp_path, ["liikuja-a", "CPackConfig.cmake", "_CPack_Packages"])
    os.mkdir(os.path.join(folder, "liikuja-folder"))
    os.symlink("liikuja-a", os.path.join(folder, "liikuja-link"))
    builds.expect_files(folder, ["liikuja-a"], "cpack")
    with pytest.raises(Refused, match="^cpack made no liikuja-link, "):
        builds.expect_files(folder, ["liikuja-a", "liikuja-link"], "cpack")


def test_the_installed_size_counts_files_and_links_in_kib_rounded_up_and_each_other_entry_as_one(tmp_path):
    package = tmp_path / "package"
    (package / "usr/bin").mkdir(parents=True)
    (package / "DEBIAN").mkdir()
    (package / "DEBIAN/control").write_bytes(b"x" * 5000)
    sizes = {"empty": 0, "one": 1, "kib": 1024, "more": 1025, "usr/bin/big": 3 * 1024 + 7}
    for name, size in sizes.items():
        (package / name).write_bytes(b"x" * size)
    (package / "usr/bin/link").symlink_to("x" * 1500)
    os.mkfifo(package / "fifo")
    # Folders: the top, usr, usr/bin; files: 0 + 1 + 1 + 2 + 4; the link's 1500 bytes: 2; the fifo: 1.
    assert builds.installed_size(str(package)) == 3 + 8 + 2 + 1


def jobs(run, tmp_path, script, names):
    builds.run_jobs(run, 0, str(tmp_path), ["sh", "-c", script, "job"], names)


def test_each_job_writes_its_log_and_is_named_once_it_has_ended(tmp_path, run, capsys):
    jobs(run, tmp_path, 'echo "made $1"; echo "warned $1" >&2', ["aa", "b"])
    assert sorted(capsys.readouterr().out.split("\n")) == ["", "aa", "b"]
    assert (tmp_path / "aa.log").read_text() == "made aa\nwarned aa\n"
    assert not run.running


def test_the_first_job_that_fails_shows_its_log_and_the_others_are_stopped(tmp_path, capsys):
    run = lifecycle.Run()
    started = time.monotonic()
    with pytest.raises(Refused, match="^bad failed$"):
        jobs(run, tmp_path, '[ "$1" != bad ] || { echo "why $1"; exit 3; }; sleep 30', ["slow", "bad"])
    (slow,) = run.running
    run.end()
    assert time.monotonic() - started < 5
    assert not lifecycle.group_alive(slow)
    assert capsys.readouterr().err == "why bad\n"


def test_at_most_limit_jobs_run_at_once(tmp_path, run, capsys):
    script = 'ls "$0.running" 2>/dev/null | wc -l >"$0.seen.$1"; : >"$0.running/$1"; sleep 0.2; rm "$0.running/$1"'
    os.mkdir(tmp_path / "count.running")
    builds.run_jobs(run, 2, str(tmp_path), ["sh", "-c", script, str(tmp_path / "count")], ["a", "b", "c", "d"])
    seen = [int((tmp_path / f"count.seen.{name}").read_text()) for name in "abcd"]
    assert max(seen) <= 1
    assert sorted(capsys.readouterr().out.split()) == ["a", "b", "c", "d"]
