"""What the proofs read of a proven release before they run anything: which
files it names, the one file of each target, the lines a program must
write, how a package's program is run, and what of rpm's words is shown."""

import os
import subprocess
import sys

import pytest

from liikuja_release import proofs
from liikuja_release.lifecycle import Failed, Refused

LINES = b"".join(b"line %d\n" % number for number in range(10))
HEADER = "target debian rpm triplet packages runs machine layout uname\n"
TARGETS = HEADER + (
    "linux-x86_64 amd64 x86_64 - g++ native 62 64le x86_64\n"
    "linux-aarch64 arm64 aarch64 aarch64-linux-gnu g++-a qemu-aarch64 183 64le aarch64\n"
    "windows-x86_64 - - x86_64-w64-mingw32ucrt g++-m wine 34404 64le AMD64\n"
)


@pytest.fixture(autouse=True)
def as_verify_release(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["release/verify-release"])


def release(tmp_path, names, folders=()):
    folder = tmp_path / "dist"
    folder.mkdir()
    for name in names:
        (folder / name).write_bytes(b"")
    for name in folders:
        (folder / name).mkdir()
    return str(folder)


@pytest.fixture
def top(tmp_path):
    (tmp_path / "release").mkdir(exist_ok=True)
    (tmp_path / "release/targets").write_text("# The targets.\n\n" + TARGETS)
    return str(tmp_path)


def test_the_release_names_its_files_in_byte_order_without_the_sums_and_signature(tmp_path):
    folder = release(tmp_path, ["b.deb", "SHA256SUMS", "SHA256SUMS.asc", "SHA256SUMS.old", "a.rpm", "B.deb",
                                ".hidden.deb", "\u00e9.deb", "z.deb"], folders=["c.deb"])
    assert proofs.release_names(folder) == ["B.deb", "a.rpm", "b.deb", "z.deb", "\u00e9.deb"]
    assert proofs.release_names(folder, ".deb") == ["B.deb", "b.deb", "z.deb", "\u00e9.deb"]
    assert proofs.release_names(folder, ".tar.gz") == []


NAMES = ["liikuja-1.0.0-linux-x86_64.tar.gz", "liikuja_1.0.0-1_amd64.deb", "liikuja-1.0.0-1.x86_64.rpm",
         "liikuja-1.0.0-linux-x86_64.tar.gz.old", "SHA256SUMS"]


@pytest.mark.parametrize("names, prefix, suffix, found", [
    (NAMES, "liikuja-", "-linux-x86_64.tar.gz", "liikuja-1.0.0-linux-x86_64.tar.gz"),
    (NAMES, "liikuja_", "_amd64.deb", "liikuja_1.0.0-1_amd64.deb"),
    (NAMES, "liikuja-", ".x86_64.rpm", "liikuja-1.0.0-1.x86_64.rpm"),
    (NAMES, "liikuja-", "-linux-aarch64.tar.gz", "none"),
    (NAMES + ["liikuja-2.0.0-linux-x86_64.tar.gz"], "liikuja-", "-linux-x86_64.tar.gz",
     "liikuja-1.0.0-linux-x86_64.tar.gz liikuja-2.0.0-linux-x86_64.tar.gz"),
    (["liikuja_amd64.deb"], "liikuja_", "_amd64.deb", "none"),
    (["liikuja__amd64.deb"], "liikuja_", "_amd64.deb", "liikuja__amd64.deb"),
])
def test_a_target_has_one_file_of_each_kind_or_is_refused_naming_those_it_has(tmp_path, names, prefix, suffix, found):
    folder = release(tmp_path, names)
    if " " not in found and found != "none":
        assert proofs.one_named(folder, "archive for x", prefix, suffix) == found
        return
    with pytest.raises(Refused) as refused:
        proofs.one_named(folder, "archive for x", prefix, suffix)
    assert str(refused.value) == f"the release has not one archive for x, but: {found}"


@pytest.mark.parametrize("names, message", [
    (["liikuja_1_amd64.deb", "liikuja-1-1.x86_64.rpm", "liikuja_1_arm64.deb", "liikuja-1-1.aarch64.rpm"], None),
    (["liikuja_1_amd64.deb", "liikuja-1-1.x86_64.rpm", "liikuja_1_arm64.deb"],
     "the release has not one rpm package for linux-aarch64, but: none"),
    (["liikuja-1-1.x86_64.rpm", "liikuja_1_arm64.deb", "liikuja-1-1.aarch64.rpm"],
     "the release has not one Debian package for linux-x86_64, but: none"),
])
def test_each_target_with_packages_has_its_debian_and_rpm_package(tmp_path, top, names, message):
    folder = release(tmp_path, names)
    if message is None:
        proofs.check_packages(top, folder)
        return
    with pytest.raises(Refused) as refused:
        proofs.check_packages(top, folder)
    assert str(refused.value) == message


@pytest.mark.parametrize("written", [LINES, LINES.replace(b"\n", b"\r\n")])
def test_the_ten_lines_are_taken_with_either_line_end(tmp_path, capsys, written):
    (tmp_path / "out").write_bytes(written)
    (tmp_path / "expected").write_bytes(LINES)
    proofs.expect_lines(str(tmp_path / "out"), "liikuja.deb, installed,", str(tmp_path / "expected"))
    assert capsys.readouterr().out == "liikuja.deb, installed, writes the ten lines\n"


@pytest.mark.parametrize("written, shown", [
    (LINES[:-1], LINES[:-1].decode()),
    (LINES + b"\n", LINES.decode().rstrip("\n")),
    (b"", ""),
    (LINES.replace(b"line 3", b"line 4"), LINES.replace(b"line 3", b"line 4").decode().rstrip("\n")),
    (b"x" * 3000, "x" * 2000),
])
def test_other_lines_are_refused_showing_what_was_written(tmp_path, written, shown):
    (tmp_path / "out").write_bytes(written)
    (tmp_path / "expected").write_bytes(LINES)
    with pytest.raises(Refused) as refused:
        proofs.expect_lines(str(tmp_path / "out"), "a.tar.gz", str(tmp_path / "expected"))
    assert str(refused.value) == f"a.tar.gz writes other lines than a run should:\n{shown}"


@pytest.mark.parametrize("column, architecture, runs", [
    ("debian", "amd64", "native"),
    ("rpm", "aarch64", "qemu-aarch64"),
    ("debian", "arm64", "qemu-aarch64"),
])
def test_a_packages_program_runs_as_its_targets_row_says(top, column, architecture, runs):
    assert proofs.package_runs(top, "p", column, architecture) == runs


@pytest.mark.parametrize("column, architecture", [("debian", "x86_64"), ("rpm", "amd64"), ("debian", "all")])
def test_a_package_of_no_targets_architecture_is_refused(top, column, architecture):
    with pytest.raises(Refused) as refused:
        proofs.package_runs(top, "liikuja.pkg", column, architecture)
    assert str(refused.value) == (
        f"liikuja.pkg: release/targets names no target of the {column} architecture {architecture}"
    )


def test_a_target_run_no_known_way_is_refused():
    with pytest.raises(Refused, match="^release/targets: no way to run a program as box64$"):
        proofs.start(None, "box64", "/roots/a", "/program/liikuja", None)


def test_the_wine_settings_are_the_files_variables(tmp_path):
    (tmp_path / "cmake").mkdir()
    (tmp_path / "cmake/wine.env").write_text("# Wine.\nWINEDEBUG=-all\n\nWINEDLLOVERRIDES=mscoree=\nlower=x\n X=y\n")
    assert proofs.wine_settings(str(tmp_path)) == ["WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree="]


def rpm_says(monkeypatch, said, status):
    def sandbox(run, root, command, stdout=None, **options):
        assert options["capable"] and options["stderr"] == subprocess.STDOUT
        stdout.write(said)
        return status

    monkeypatch.setattr(proofs, "sandbox", sandbox)


SAID = (b"warning: Generating 1 missing index(es), please wait...\n"
        b"rpm: RPM should not be used directly install RPM packages, use Alien instead!\n"
        b"rpm: However assuming you know what you are doing...\n"
        b"warning: unable to enter private mounts namespace\n"
        b"error: a real one")


def test_rpms_notes_are_left_out_and_the_rest_is_shown(tmp_path, monkeypatch, capfdbinary):
    rpm_says(monkeypatch, SAID, 0)
    proofs._rpm_quietly(None, "/roots/p", ["rpm"], str(tmp_path / "notes"), subprocess.DEVNULL)
    kept = b"warning: Generating 1 missing index(es), please wait...\nerror: a real one\n"
    assert capfdbinary.readouterr().err == kept


def test_an_rpm_that_fails_ends_the_run_with_its_status_after_its_words(tmp_path, monkeypatch, capfdbinary):
    rpm_says(monkeypatch, b"error: no space\n", 2)
    with pytest.raises(Failed) as failed:
        proofs._rpm_quietly(None, "/roots/p", ["rpm"], str(tmp_path / "notes"), subprocess.DEVNULL)
    assert failed.value.status == 2
    assert capfdbinary.readouterr().err == b"error: no space\n"


def test_the_host_system_is_given_where_it_has_the_folder():
    given = proofs.system_folders()
    assert all(source == dest and os.path.exists(source) for source, dest in given)
    assert ("/usr", "/usr") in given
