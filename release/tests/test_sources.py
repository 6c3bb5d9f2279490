"""What make-release checks before it builds: the changelog's first section,
the folder it builds in, dist/, the version; and the source archive's bytes."""

import os
import pathlib
import shutil

import pytest
from installed import require

from liikuja_release import checkout, sources
from liikuja_release.lifecycle import Refused

TOP = pathlib.Path(__file__).resolve().parents[2]


def tree(tmp_path, changelog=None):
    """A checkout's top with its changelog and the build's reading of it."""
    require("cmake")
    (tmp_path / "cmake").mkdir()
    shutil.copy(TOP / "cmake/Changelog.cmake", tmp_path / "cmake")
    if changelog is not None:
        (tmp_path / "CHANGELOG.md").write_text(changelog)
    return str(tmp_path)


# A line ended as on Windows too: CMake reads the line without its carriage return.
@pytest.mark.parametrize("heading, end", [("## [Unreleased]", "\n"), ("## Unreleased", "\n"), ("## Unreleased", "\r\n")])
def test_a_changelog_that_begins_with_what_is_not_released_is_refused(run, tmp_path, heading, end):
    top = tree(tmp_path, f"# Changelog\n\nText.\n{heading}{end}\n- x\n\n## 1.0.0 - 2026-01-01\n")
    with pytest.raises(Refused) as refused:
        sources.check_changelog(run, top)
    assert str(refused.value) == (
        f'CHANGELOG.md begins with "{heading}", what is not released yet: make it the release\'s entry,'
        ' "## <version> - <YYYY-MM-DD>", with the version of CMakeLists.txt, as RELEASING.md says')


@pytest.mark.parametrize("text", [
    "## 1.0.0 - 2026-01-01\n\n## [Unreleased]\n",
    "## [Unreleased] - soon\n",
    "## unreleased\n",
    "##  Unreleased\n",
    "## Unreleased \n",
    "### Unreleased\n## 1.0.0 - 2026-01-01\n",
    " ## Unreleased\n",
    "# Changelog\n",
    "",
])
def test_a_changelog_whose_first_section_is_a_release_or_unlike_unreleased_passes(run, tmp_path, text):
    sources.check_changelog(run, tree(tmp_path, text))


def test_no_changelog_is_no_unreleased_section(run, tmp_path):
    sources.check_changelog(run, tree(tmp_path))


@pytest.mark.parametrize("name", ["plain", "a.b_c+d-e", "UPPER09"])
def test_a_temporary_folder_of_letters_digits_and_the_five_signs_is_taken(tmp_path, monkeypatch, name):
    folder = tmp_path / name
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    if not sources._TEMPORARY.fullmatch(str(tmp_path)):
        pytest.skip("the test's own folder has a sign the builds cannot take")
    assert sources.choose_temporary() == os.path.realpath(folder)


@pytest.mark.parametrize("name", ["with space", "semi;colon", 'quo"te', "dollar$", "tilde~", "ümlaut", "a:b", "at@"])
def test_a_temporary_folder_with_any_other_sign_is_refused(tmp_path, monkeypatch, name):
    folder = tmp_path / name
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    with pytest.raises(Refused) as refused:
        sources.choose_temporary()
    assert str(refused.value) == (
        f"TMPDIR is {os.path.realpath(folder)}, which the builds cannot be made in:"
        " name a folder whose path has only letters, digits and / . _ + -")


def test_a_temporary_folder_is_named_as_it_is_with_no_link_on_the_way(tmp_path, monkeypatch):
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to("real")
    monkeypatch.setenv("TMPDIR", str(tmp_path / "link"))
    assert sources.choose_temporary() == os.path.realpath(tmp_path / "real")


@pytest.mark.parametrize("made", [None, "file"])
def test_a_temporary_that_is_no_folder_is_refused(tmp_path, monkeypatch, made):
    path = tmp_path / "missing"
    if made:
        path.write_text("")
    monkeypatch.setenv("TMPDIR", str(path))
    with pytest.raises(Refused, match=f"^TMPDIR names no folder: {path}$"):
        sources.choose_temporary()


def test_an_empty_tmpdir_is_tmp(monkeypatch):
    monkeypatch.setenv("TMPDIR", "")
    assert sources.choose_temporary() == os.path.realpath("/tmp")


@pytest.mark.parametrize("make", [
    lambda dist: dist.write_text(""),
    lambda dist: dist.symlink_to("elsewhere"),
    lambda dist: (dist.parent / "real").mkdir() or dist.symlink_to("real"),
])
def test_a_dist_that_is_no_folder_of_its_own_is_refused(tmp_path, make):
    make(tmp_path / "dist")
    with pytest.raises(Refused, match=f"^{tmp_path}/dist is no folder, which the release replaces$"):
        sources.check_dist(checkout.Checkout(tmp_path))


def test_a_dist_missing_or_a_folder_passes(tmp_path):
    sources.check_dist(checkout.Checkout(tmp_path))
    (tmp_path / "dist/a/b").mkdir(parents=True)
    (tmp_path / "dist/a/link").symlink_to("/proc")
    sources.check_dist(checkout.Checkout(tmp_path))


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any folder")
def test_a_dist_with_a_folder_that_cannot_be_emptied_is_refused(tmp_path):
    (tmp_path / "dist/a/b").mkdir(parents=True)
    (tmp_path / "dist/a").chmod(0o500)
    try:
        with pytest.raises(Refused, match=f"this folder in it cannot be emptied: {tmp_path}/dist/a$"):
            sources.check_dist(checkout.Checkout(tmp_path))
    finally:
        (tmp_path / "dist/a").chmod(0o700)


@pytest.mark.parametrize("text, version", [
    ("cmake_minimum_required(VERSION 3.25)\nproject(\n  liikuja\n  VERSION 1.2.3\n  LANGUAGES CXX)\n", "1.2.3"),
    ("project(liikuja\n  VERSION 0.10.0)\n", "0.10.0"),
    ("project(liikuja VERSION 2.0 LANGUAGES CXX)\n", "2.0"),
    ("cmake_minimum_required(VERSION 3.25)\nproject(liikuja LANGUAGES CXX)\nset(X VERSION 9)\n", ""),
    ("  project(liikuja\n  VERSION 1.0.0)\n", ""),
])
def test_the_version_is_the_one_that_project_is_given(tmp_path, text, version):
    (tmp_path / "CMakeLists.txt").write_text(text)
    assert checkout.Checkout(tmp_path).version() == version


def test_packed_sources_are_the_same_bytes_whatever_their_times_and_modes(tmp_path, run, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1767225600")
    archives = []
    for index, (mode, when) in enumerate([(0o644, 1000), (0o664, 2000000000)]):
        folder = tmp_path / f"tree{index}" / "liikuja-1.0.0"
        (folder / "sub").mkdir(parents=True)
        for name in ["b", "a", "sub/c"] if index else ["sub/c", "a", "b"]:
            (folder / name).write_text(name)
            (folder / name).chmod(mode)
            os.utime(folder / name, (when, when))
        (folder / "run").write_text("#!/bin/sh\n")
        (folder / "run").chmod(0o700 if index else 0o755)
        archive = tmp_path / f"archive{index}.tar.gz"
        sources.pack_sources(run, str(folder), str(archive))
        archives.append(archive.read_bytes())
    assert archives[0] == archives[1]
