"""The record of a release's build: its fields as written and read back, and
the environment a rebuild takes from it."""

import os

import pytest

from liikuja_release import record
from liikuja_release.lifecycle import Refused

GOOD = ['DEBEMAIL="test@example.org"', 'DEBFULLNAME="Test Maker"', 'SOURCE_DATE_EPOCH="1767225600"']


def written(tmp_path, text):
    path = tmp_path / "liikuja-1.0.0.buildinfo"
    path.write_bytes(os.fsencode(text))
    return str(path)


def with_environment(tmp_path, lines):
    return written(tmp_path, "Format: 1.0\nEnvironment:\n" + "".join(f" {line}\n" for line in lines))


@pytest.mark.parametrize("line, value", [
    (r'DEBFULLNAME="A \"quoted\" name"', 'A "quoted" name'),
    (r'DEBFULLNAME="back\\slash"', "back\\slash"),
    (r'DEBFULLNAME="a \\\" b"', 'a \\" b'),
    ('DEBFULLNAME=""', ""),
    ('DEBFULLNAME="="', "="),
])
def test_the_environment_undoes_the_escapes_of_quotes_and_backslashes(tmp_path, line, value):
    path = with_environment(tmp_path, [GOOD[0], line, GOOD[2]])
    assert record.record_environment(path)[1] == f"DEBFULLNAME={value}"


@pytest.mark.parametrize("lines, message", [
    ([*GOOD, "DEBEMAIL=unquoted"], 'has a line in its Environment field that is no NAME="value": DEBEMAIL=unquoted'),
    ([*GOOD, 'lower="x"'], 'has a line in its Environment field that is no NAME="value": lower="x"'),
    ([*GOOD, 'PATH="/bin"'], "names PATH, which a release is not made with"),
    (GOOD[:2], "names no SOURCE_DATE_EPOCH in its Environment field"),
    (GOOD[1:], "names no DEBEMAIL in its Environment field"),
    ([], "names no DEBEMAIL in its Environment field, which is empty"),
])
def test_the_environment_refuses_what_write_record_does_not_write(tmp_path, lines, message):
    path = with_environment(tmp_path, lines)
    with pytest.raises(Refused) as refused:
        record.record_environment(path)
    assert str(refused.value) == f"{path} {message}"


def test_a_record_with_no_environment_field_is_refused_as_empty(tmp_path):
    path = written(tmp_path, "Format: 1.0\n")
    with pytest.raises(Refused, match="names no DEBEMAIL in its Environment field, which is empty$"):
        record.record_environment(path)


@pytest.mark.parametrize("text, field, value", [
    ("Format: 1.0\nVersion: 1.2.3\n", "Version", ["1.2.3"]),
    ("A:\n one,\n two\nB: x\n", "A", ["one,", "two"]),
    ("A: first\n second\nB: x\n", "A", ["first", "second"]),
    ("A: x\nB:\n one\n  indented\n", "B", ["one", " indented"]),
    ("A:\n one\nB: x\n not B's\n", "A", ["one"]),
    ("A: x\nB:\n one\n two", "B", ["one", "two"]),
    ("A: x\n", "B", []),
    ("AB: x\nB: y\n", "B", ["y"]),
    ("A: x\nB:\n", "B", []),
])
def test_a_field_is_its_first_line_and_its_indented_continuations(tmp_path, text, field, value):
    assert record.record_field(written(tmp_path, text), field) == value


@pytest.mark.parametrize("lines, separator, text", [
    (["a", "b", "c"], ",", "F:\n a,\n b,\n c\n"),
    (["a"], ",", "F:\n a\n"),
    ([], ",", "F:\n"),
])
def test_a_multiline_field_separates_all_but_its_last_line(lines, separator, text):
    assert record.multiline_field("F", lines, separator) == text


class CannedRun:
    """A run that answers each command by its first words."""

    class Child:
        def __init__(self, text):
            self.text = text

        def communicate(self):
            return self.text, None

    answers = {
        ("dpkg", "--print-architecture"): "amd64\n",
        ("dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Essential} ${Package}\n"): "ii  yes base-files\nii   cmake\n",
        ("apt-cache", "depends"): "cmake\n  Depends: libc6\n<virtual>\nlibc6\nbase-files\nlibc6:i386\n",
        ("dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Package} ${Architecture} ${Version}\n"): (
            "ii  cmake amd64 3.31.6-2\nii  libc6 amd64 2.41-12\nii  libc6 i386 2.41-12\n"
            "ii  base-files amd64 13.8\nun  absent <none> \nii  other amd64 1\n"
        ),
    }

    def answer(self, args):
        for words, text in self.answers.items():
            if tuple(args[:len(words)]) == words:
                return text
        raise AssertionError(f"no answer for {args}")

    def output(self, args, **_options):
        return self.answer(args)

    def start(self, args, **_options):
        return self.Child(self.answer(args))

    def wait(self, _child, timeout=None):
        return 0


@pytest.mark.parametrize("name", ['A "quoted" name', "back\\slash \\\" both", "Jürgen Ünal-Øster", "trailing\\"])
def test_write_record_escapes_the_maintainer_so_that_the_environment_reads_it_back(tmp_path, monkeypatch, name):
    top = tmp_path / "top"
    (top / "release").mkdir(parents=True)
    (top / "release/prerequisites").write_text("role packages\nrelease cmake\n")
    (top / "release/targets").write_text("target debian rpm triplet packages runs machine layout uname\n")
    dist = tmp_path / "dist"
    dist.mkdir()
    (dist / "liikuja_1.0.0-1_amd64.deb").write_bytes(b"deb")
    (dist / "liikuja-1.0.0.tar.gz").write_bytes(b"")
    (dist / "other").write_bytes(b"left out")
    monkeypatch.setenv("DEBFULLNAME", name)
    monkeypatch.setenv("DEBEMAIL", "test@example.org")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1767225600")
    path = str(tmp_path / "record")
    record.write_record(CannedRun(), str(dist), "1.0.0", path, top=str(top))
    assert record.record_environment(path) == [
        "DEBEMAIL=test@example.org", f"DEBFULLNAME={name}", "SOURCE_DATE_EPOCH=1767225600"]
    assert record.record_field(path, "Architecture") == ["source amd64"]
    sums = record.record_field(path, "Checksums-Sha256")
    # In byte order, - before _, and only the release's own files.
    assert [line.split(" ", 1)[1] for line in sums] == ["0 liikuja-1.0.0.tar.gz", "3 liikuja_1.0.0-1_amd64.deb"]
    assert sums[0].startswith("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 ")
    assert record.record_field(path, "Installed-Build-Depends") == [
        "base-files (= 13.8),", "cmake (= 3.31.6-2),", "libc6 (= 2.41-12),", "libc6:i386 (= 2.41-12)"]
