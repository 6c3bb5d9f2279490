"""The limits of what the tools take in from a download: the edges of each,
the names and kinds of file refused, and commands that never answer."""

import os
import re
import signal
import subprocess
import time

import pytest

from liikuja_release import intake, lifecycle, words
from liikuja_release.intake import Entry, Limits
from liikuja_release.words import shown

SMALL = Limits(keyring=64, sums=10, signature=10, file=100, release=150, entries=4, answer=5, copy=5)


def refusal(call, *args, **options):
    with pytest.raises(lifecycle.Refused) as refused:
        call(*args, **options)
    return str(refused.value)


def release(folder, **sizes):
    """A release folder of files of the sizes, by name; SHA256SUMS and its
    signature of 10 bytes unless given."""
    folder.mkdir()
    sizes = {"SHA256SUMS": 10, "SHA256SUMS.asc": 10, **sizes}
    for name, size in sizes.items():
        if size is not None:
            with open(folder / name, "wb") as file:
                file.write(b"x" * size)
    return folder


# limited


def test_limited_gives_the_status_and_output_of_a_command_and_forgets_it(run):
    assert intake.limited(run, 5, ["sh", "-c", "echo out; exit 3"]) == (3, b"out\n")
    assert not run.running


def test_limited_gives_a_command_killed_by_a_signal_128_and_the_signal(run):
    assert intake.limited(run, 5, ["sh", "-c", "kill -TERM $$"])[0] == 128 + signal.SIGTERM


def test_limited_stops_a_command_out_of_time_with_124(run):
    started = time.monotonic()
    assert intake.limited(run, 0.1, ["sleep", "30"]) == (124, b"")
    assert time.monotonic() - started < 3
    assert not run.running


def test_limited_kills_a_command_that_ignores_term_with_137(run):
    def ignore_term():
        signal.signal(signal.SIGTERM, signal.SIG_IGN)

    status, _ = intake.limited(run, 0.1, ["sleep", "30"], kill_after=0.1, preexec_fn=ignore_term)
    assert status == 137


def test_limited_returns_at_its_time_when_another_process_holds_the_pipe(run):
    started = time.monotonic()
    assert intake.limited(run, 0.2, ["sh", "-c", "sleep 30 & echo out"])[0] == 124
    assert time.monotonic() - started < 3


def test_limited_stops_a_command_once_its_output_passes_the_most(run):
    status, out = intake.limited(run, 10, ["yes"], most=1000)
    assert status in (124, 128 + signal.SIGPIPE)
    assert 1000 < len(out) <= 1000 + (1 << 16)


def test_limited_leaves_to_the_kernel_a_command_that_kill_does_not_end(run, monkeypatch, capsys):
    monkeypatch.setattr(intake, "_signal_group", lambda group, signum: None)
    status, _ = intake.limited(run, 0.05, ["sleep", "30"], kill_after=0.05, grace=0.1)
    message = capsys.readouterr().err
    pid = int(re.search(r"process (\d+)", message).group(1))
    os.kill(pid, signal.SIGKILL)
    assert status == intake.STUCK_STATUS
    assert message == (
        f"{words.program()}: sleep (process {pid}) is stuck in the kernel 0.1 seconds after it was killed,"
        " and is left to it\n"
    )
    assert pid not in run.running


def test_limited_leaves_the_output_to_a_stdout_that_is_given(run, tmp_path):
    with open(tmp_path / "out", "wb") as out:
        assert intake.limited(run, 5, ["echo", "out"], stdout=out) == (0, b"")
    assert (tmp_path / "out").read_bytes() == b"out\n"


@pytest.mark.parametrize(
    "status, told",
    [
        (124, "does not answer within 30 seconds"),
        (137, "does not answer within 30 seconds"),
        (253, "does not answer within 30 seconds, and its reader is stuck in the kernel"),
        (1, "cannot be read"),
        (2, "cannot be read"),
    ],
)
def test_failed_for_tells_a_timeout_from_a_stuck_reader_and_a_failure(status, told):
    assert intake.failed_for(status, 30) == told


def test_same_file_follows_links_and_hard_links(run, tmp_path):
    (tmp_path / "a").write_text("a")
    (tmp_path / "b").write_text("a")
    os.link(tmp_path / "a", tmp_path / "hard")
    os.symlink("a", tmp_path / "soft")
    assert intake.same_file(run, tmp_path / "a", tmp_path / "hard")
    assert intake.same_file(run, tmp_path / "soft", tmp_path / "a")
    assert not intake.same_file(run, tmp_path / "a", tmp_path / "b")
    assert not intake.same_file(run, tmp_path / "a", tmp_path / "missing")


@pytest.mark.parametrize(
    "name, limit",
    [("SHA256SUMS", intake.SUMS_LIMIT), ("SHA256SUMS.asc", intake.SIGNATURE_LIMIT), ("liikuja.deb", intake.FILE_LIMIT)],
)
def test_limit_of_a_file_goes_by_its_name(name, limit):
    assert intake.limit_of(name) == limit


# list_release


def test_list_release_takes_files_right_at_their_limits(run, tmp_path):
    folder = release(tmp_path / "r", a=100, b=30)
    entries = intake.list_release(run, folder, SMALL)
    assert sorted(entries, key=lambda entry: entry.name) == [
        Entry("f", 10, "SHA256SUMS"), Entry("f", 10, "SHA256SUMS.asc"), Entry("f", 100, "a"), Entry("f", 30, "b"),
    ]


@pytest.mark.parametrize(
    "sizes, refused",
    [
        ({"a": 101}, "the release's a is larger than 100 bytes, far more than a release's file of its name holds"),
        ({"SHA256SUMS": 11}, "the release's SHA256SUMS is larger than 10 bytes, far more than a release's file of"
         " its name holds"),
        ({"SHA256SUMS.asc": 11}, "the release's SHA256SUMS.asc is larger than 10 bytes, far more than a release's"
         " file of its name holds"),
        ({"a": 100, "b": 31}, "the release is larger than 150 bytes"),
        ({"SHA256SUMS": None}, "the release has no SHA256SUMS"),
        ({"SHA256SUMS.asc": None}, "the release has no SHA256SUMS.asc, the signature of SHA256SUMS"),
        ({"a\nb": 1}, "the release holds a file named $'a\\nb'"),
        ({"a\x7f": 1}, "the release holds a file named $'a\\177'"),
        ({"\x1b[2J": 1}, "the release holds a file named $'\\E[2J'"),
        ({"-a": 1}, "the release holds a file named -a"),
    ],
)
def test_list_release_refuses_a_file_past_its_limit_or_of_a_name_no_release_has(run, tmp_path, sizes, refused):
    assert refusal(intake.list_release, run, release(tmp_path / "r", **sizes), SMALL) == refused


def test_list_release_takes_as_many_files_as_its_limit_and_refuses_more(run, tmp_path):
    folder = release(tmp_path / "r", a=1, b=1)
    assert len(intake.list_release(run, folder, SMALL)) == 4
    (folder / "c").write_bytes(b"")
    assert refusal(intake.list_release, run, folder, SMALL) == f"{shown(folder)} holds more than 4 files"


def test_list_release_refuses_many_files_of_long_names_whose_list_it_reads_no_further_than_its_limit(run, tmp_path):
    folder = release(tmp_path / "r", **{f"{index:03}" + "n" * 252: 0 for index in range(300)})
    assert refusal(intake.list_release, run, folder) == f"{shown(folder)} holds more than 256 files"


def test_list_release_counts_files_of_names_longer_than_a_disk_takes_before_it_stops_reading(run, monkeypatch):
    def fake_find(_run, _seconds, _args, most=None, **_options):
        # As find lists a FUSE file system's names of 1024 bytes, cut off as limited cuts it.
        listed = b"".join(b"f 0 %03d%s\0" % (index, b"n" * 1021) for index in range(300))
        return (124, listed[: most + 1]) if len(listed) > most else (0, listed)

    monkeypatch.setattr(intake, "_kind", lambda *_: (0, "directory"))
    monkeypatch.setattr(intake, "limited", fake_find)
    assert refusal(intake.list_release, run, "/fuse") == "/fuse holds more than 256 files"


@pytest.mark.parametrize(
    "make, name",
    [
        (os.mkfifo, "fifo"),
        (lambda path: os.symlink("SHA256SUMS", path), "link"),
        (os.mkdir, "folder"),
    ],
)
def test_list_release_refuses_what_is_not_a_regular_file_without_opening_it(run, tmp_path, make, name):
    folder = release(tmp_path / "r")
    make(folder / name)
    assert refusal(intake.list_release, run, folder, SMALL) == (
        f"the release holds {name}, which is not a regular file"
    )


@pytest.mark.parametrize(
    "make, refused",
    [
        (lambda path: None, "no release folder {}"),
        (lambda path: path.write_bytes(b"x"), "{} is a regular file, not a release folder"),
        (lambda path: path.write_bytes(b""), "{} is a regular empty file, not a release folder"),
        (os.mkfifo, "{} is a fifo, not a release folder"),
        (lambda path: os.symlink("missing", path), "no release folder {}"),
    ],
)
def test_list_release_refuses_what_is_not_a_folder(run, tmp_path, make, refused):
    path = tmp_path / "r"
    make(path)
    assert refusal(intake.list_release, run, path, SMALL) == refused.format(shown(path))


def test_list_release_shows_a_folders_name_escaped(run, tmp_path):
    path = tmp_path / "r\n==> forged"
    assert refusal(intake.list_release, run, path) == f"no release folder {shown(path)}"
    assert "\n" not in shown(path)


# private_copy and copy_at_most


def test_private_copy_copies_what_it_listed_into_a_private_folder(run, tmp_path):
    folder = release(tmp_path / "r", a=100)
    entries = intake.private_copy(run, folder, tmp_path / "copy", SMALL)
    assert sorted(entry.name for entry in entries) == ["SHA256SUMS", "SHA256SUMS.asc", "a"]
    assert os.stat(tmp_path / "copy").st_mode & 0o777 == 0o700
    assert sorted(os.listdir(tmp_path / "copy")) == ["SHA256SUMS", "SHA256SUMS.asc", "a"]
    assert (tmp_path / "copy" / "a").read_bytes() == b"x" * 100


def test_private_copy_refuses_a_file_that_grows_past_its_limit_as_it_is_read(run, tmp_path, monkeypatch):
    folder = release(tmp_path / "r", a=500)
    listed = [Entry("f", 0, "SHA256SUMS"), Entry("f", 0, "SHA256SUMS.asc"), Entry("f", 0, "a")]
    monkeypatch.setattr(intake, "list_release", lambda run, folder, limits: listed)
    assert refusal(intake.private_copy, run, folder, tmp_path / "copy", SMALL) == (
        "the release's a grows larger than 100 bytes as it is read"
    )
    assert os.path.getsize(tmp_path / "copy" / "a") == 101


def test_private_copy_refuses_a_release_that_grows_past_its_limit_as_it_is_read(run, tmp_path, monkeypatch):
    folder = release(tmp_path / "r", a=100, b=100)
    listed = [Entry("f", 0, name) for name in ("SHA256SUMS", "SHA256SUMS.asc", "a", "b")]
    monkeypatch.setattr(intake, "list_release", lambda run, folder, limits: listed)
    assert refusal(intake.private_copy, run, folder, tmp_path / "copy", SMALL) == (
        "the release is larger than 150 bytes"
    )


def test_private_copy_follows_no_link_that_replaced_a_listed_file(run, tmp_path, monkeypatch):
    folder = release(tmp_path / "r")
    os.symlink("SHA256SUMS", folder / "a")
    listed = [Entry("f", 0, "a")]
    monkeypatch.setattr(intake, "list_release", lambda run, folder, limits: listed)
    assert refusal(intake.private_copy, run, folder, tmp_path / "copy", SMALL) == "the release's a cannot be read"


def test_copy_at_most_does_not_wait_on_a_fifo(run, tmp_path):
    os.mkfifo(tmp_path / "fifo")
    started = time.monotonic()
    assert intake.copy_at_most(run, tmp_path / "fifo", tmp_path / "copy", 100, 5) == 0
    assert time.monotonic() - started < 3
    assert (tmp_path / "copy").read_bytes() == b""


def test_copy_at_most_copies_one_byte_past_its_limit_and_never_over_a_file(run, tmp_path):
    (tmp_path / "a").write_bytes(b"y" * 50)
    (tmp_path / "copy").write_bytes(b"kept")
    assert intake.copy_at_most(run, tmp_path / "a", tmp_path / "copy", 10, 5, stderr=subprocess.DEVNULL) != 0
    assert (tmp_path / "copy").read_bytes() == b"kept"
    assert intake.copy_at_most(run, tmp_path / "a", tmp_path / "new", 10, 5) == 0
    assert (tmp_path / "new").read_bytes() == b"y" * 11


# copy_keyring


@pytest.mark.parametrize("size", [0, 64])
def test_copy_keyring_copies_a_keyring_up_to_its_limit(run, tmp_path, size):
    (tmp_path / "keys").write_bytes(b"k" * size)
    intake.copy_keyring(run, tmp_path / "keys", tmp_path / "copy", SMALL)
    assert (tmp_path / "copy").read_bytes() == b"k" * size


@pytest.mark.parametrize(
    "make, refused",
    [
        (lambda path: None, "no keyring {}"),
        (lambda path: path.write_bytes(b"k" * 65), "the keyring {} is larger than 64 bytes"),
        (lambda path: os.symlink("real", path), "the keyring {} is a symbolic link, not a regular file"),
        (os.mkfifo, "the keyring {} is a fifo, not a regular file"),
        (os.mkdir, "the keyring {} is a directory, not a regular file"),
    ],
)
def test_copy_keyring_refuses_what_is_no_keyring_of_sane_size(run, tmp_path, make, refused):
    (tmp_path / "real").write_bytes(b"k")
    make(tmp_path / "keys")
    assert refusal(intake.copy_keyring, run, tmp_path / "keys", tmp_path / "copy", SMALL) == (
        refused.format(shown(tmp_path / "keys"))
    )
    assert not (tmp_path / "copy").exists()
