"""The place of publish's tree: the one-step renames, the folder it is
published into, and the lock that holds it for one run."""

import os
import stat
import sys
import types
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from liikuja_release import lifecycle, place  # noqa: E402
from liikuja_release.lifecycle import Refused  # noqa: E402

ME = os.geteuid()
OTHER = ME + 4242 if ME else 4242
TAIL = "publish into a folder that only you can write"


def folder_with(path, text):
    path.mkdir()
    (path / "mark").write_text(text)
    return path


def mark(path):
    return (path / "mark").read_text()


@pytest.mark.parametrize("path, folder, name", [
    ("/srv/repo", "/srv", "repo"),
    ("//repo", "/", "repo"),
    ("/repo", "/", "repo"),
    ("///x//y//", "///x", "y"),
    ("repo", ".", "repo"),
    ("/", "/", "/"),
])
def test_dirname_and_basename_are_those_of_coreutils(path, folder, name):
    assert (place.dirname(path), place.basename(path)) == (folder, name)


def test_an_exchange_swaps_two_folders(tmp_path):
    one, other = folder_with(tmp_path / "one", "one"), folder_with(tmp_path / "other", "other")
    assert place.renamed("exchange", str(one), str(other)) == (0, "")
    assert (mark(one), mark(other)) == ("other", "one")


@pytest.mark.parametrize("flag, source, dest, status, said", [
    ("noreplace", "one", "other", 4, os.strerror(17)),
    ("noreplace", "missing", "free", 1, os.strerror(2)),
    ("exchange", "one", "missing", 1, os.strerror(2)),
])
def test_a_rename_that_cannot_be_done_says_why(tmp_path, flag, source, dest, status, said):
    folder_with(tmp_path / "one", "one")
    folder_with(tmp_path / "other", "other")
    assert place.renamed(flag, str(tmp_path / source), str(tmp_path / dest)) == (status, said)
    assert mark(tmp_path / "one") == "one"


def test_a_noreplace_takes_a_free_name(tmp_path):
    folder_with(tmp_path / "one", "one")
    assert place.renamed("noreplace", str(tmp_path / "one"), str(tmp_path / "free")) == (0, "")
    assert mark(tmp_path / "free") == "one" and not (tmp_path / "one").exists()


def test_a_folder_that_can_exchange_is_left_empty(tmp_path):
    place.check_exchange(str(tmp_path))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("answer, message", [
    ((3, "Invalid argument"), "the file system of {above} cannot exchange two folders in one step (Invalid argument),"
     " as the new tree takes the old one's place: publish into a folder on a local file system (ext4, XFS, Btrfs,"
     " tmpfs), and copy it from there to where it is served"),
    ((1, "Permission denied"), "{staged} cannot take the new tree: Permission denied"),
])
def test_a_folder_that_cannot_exchange_is_refused(tmp_path, monkeypatch, answer, message):
    staged = tmp_path / "st aged"
    staged.mkdir()
    monkeypatch.setattr(place, "renamed", lambda *_: answer)
    with pytest.raises(Refused) as refusal:
        place.check_exchange(str(staged))
    assert str(refusal.value) == message.format(above=tmp_path, staged=str(tmp_path / "st\\ aged"))


def test_the_new_tree_takes_the_old_ones_place_and_stops_are_taken_no_more(tmp_path):
    run = lifecycle.Run()
    tree, repository = folder_with(tmp_path / "tree", "new"), folder_with(tmp_path / "repo", "old")
    place.put_in_place(run, str(tree), str(repository), True)
    assert (mark(repository), mark(tree), run.ending) == ("new", "old", True)


def test_the_new_tree_takes_a_free_name(tmp_path):
    run = lifecycle.Run()
    tree = folder_with(tmp_path / "tree", "new")
    place.put_in_place(run, str(tree), str(tmp_path / "repo"), False)
    assert mark(tmp_path / "repo") == "new" and run.ending


@pytest.mark.parametrize("had_tree, message", [
    (False, "{repo} was made while the run made its tree, and is left as it is: look at what it holds, and publish"
     " again"),
    (True, "the new tree cannot take the place of {repo}: " + os.strerror(2)),
])
def test_a_name_taken_or_lost_meanwhile_is_left_as_it_is(tmp_path, had_tree, message):
    tree = folder_with(tmp_path / "tree", "new")
    repository = tmp_path / "re po"
    if not had_tree:
        folder_with(repository, "theirs")
    with pytest.raises(Refused) as refusal:
        place.put_in_place(lifecycle.Run(), str(tree), str(repository), had_tree)
    assert str(refusal.value) == message.format(repo=str(repository).replace(" ", "\\ "))
    assert mark(tree) == "new"


def fake_lstat(folders):
    """An lstat over folders named by path: (owner, group, mode); every other one root's, 755."""
    def lstat(path):
        owner, group, mode = folders.get(path, (0, 0, 0o755))
        return types.SimpleNamespace(st_uid=owner, st_gid=group, st_mode=stat.S_IFDIR | mode)
    return lstat


@pytest.mark.parametrize("mode, owner", [(0o755, 0), (0o700, ME), (0o1777, 0), (0o1770, ME), (0o775 | 0o1000, 0)])
def test_an_ancestor_only_ours_and_roots_or_sticky_is_taken(mode, owner):
    place.check_ancestors("/srv/a/repo", fake_lstat({"/srv/a": (owner, 0, mode), "/srv": (owner, 0, mode)}))


@pytest.mark.parametrize("mode, owner", [(0o777, 0), (0o775, 0), (0o757, ME), (0o755, OTHER), (0o1777, OTHER)])
def test_an_ancestor_that_another_account_could_change_is_refused(mode, owner):
    with pytest.raises(Refused) as refusal:
        place.check_ancestors("/srv/a/repo", fake_lstat({"/srv": (owner, 0, mode)}))
    assert str(refusal.value) == (
        f"/srv, above /srv/a/repo, is not only {place._user()}'s and root's to change, and another account could put"
        " a folder of its own in its place: publish into a folder whose every folder above is yours or root's alone")


@pytest.mark.parametrize("mode, sticky", [(0o777, ""), (
    0o1777, " (its sticky bit keeps others from what is there, not from a name that is free)")])
def test_a_parent_writable_by_every_account_is_refused(mode, sticky):
    with pytest.raises(Refused) as refusal:
        place.check_parent("/srv/a", fake_lstat({"/srv/a": (ME, 0, mode)}))
    assert str(refusal.value) == (f"/srv/a is writable by every account, any of which could take the name of the"
                                  f" tree in it{sticky}: {TAIL} (chmod o-w, or a folder in your home)")


def test_a_parent_of_another_account_is_refused():
    with pytest.raises(Refused) as refusal:
        place.check_parent("/srv/a", fake_lstat({"/srv/a": (OTHER, 0, 0o700)}))
    assert str(refusal.value) == (f"/srv/a belongs to {place._user_name(OTHER)}, not to {place._user()}, and that"
                                  " account could take the place of the tree in it: publish into a folder of your own")


@pytest.mark.parametrize("members, refused", [
    ([], False), ([place._user()], False), ([place._user(), "mallory"], True),
])
def test_a_parent_writable_by_its_group_is_refused_where_another_account_is_in_it(monkeypatch, members, refused):
    monkeypatch.setattr(place, "has_access_list", lambda _: False)
    group = os.getegid()
    check = lambda: place.check_parent("/srv/a", fake_lstat({"/srv/a": (ME, group, 0o770)}), lambda _: members)
    if not refused:
        check()
        return
    with pytest.raises(Refused) as refusal:
        check()
    assert str(refusal.value) == (f"/srv/a is writable by the group {place.group_name(group)}, which mallory is in too,"
                                  f" who could take the name of the tree in it: {TAIL} (chmod g-w)")


def test_a_parent_writable_by_its_group_with_an_access_list_is_refused(monkeypatch):
    monkeypatch.setattr(place, "has_access_list", lambda _: True)
    with pytest.raises(Refused) as refusal:
        place.check_parent("/srv/a", fake_lstat({"/srv/a": (ME, 0, 0o770)}), lambda _: [])
    assert str(refusal.value) == (f"/srv/a has an access list that may let other accounts write it: {TAIL}"
                                  " (setfacl -b, chmod g-w)")


def test_a_real_parent_of_ours_is_taken(tmp_path):
    place.check_parent(str(tmp_path))


def test_a_lock_is_held_once_and_goes_with_the_run(tmp_path):
    run = lifecycle.Run()
    repository = str(tmp_path / "repo")
    lock = place.hold_lock(run, repository)
    try:
        file = tmp_path / ".repo.lock"
        assert stat.S_IMODE(file.stat().st_mode) == 0o600 and run.folders == [str(file)]
        with pytest.raises(Refused) as refusal:
            place.hold_lock(lifecycle.Run(), repository)
        assert str(refusal.value) == f"another release/publish runs in {tmp_path}"
    finally:
        os.close(lock)
    os.close(place.hold_lock(lifecycle.Run(), repository))


def test_a_lock_whose_file_a_run_that_ended_removed_meanwhile_is_refused(tmp_path, monkeypatch):
    opened = os.open

    def open_then_made_anew(path, *options):
        descriptor = opened(path, *options)
        os.unlink(path)
        os.close(opened(path, os.O_WRONLY | os.O_CREAT, 0o600))
        return descriptor

    monkeypatch.setattr(place.os, "open", open_then_made_anew)
    with pytest.raises(Refused) as refusal:
        place.hold_lock(lifecycle.Run(), str(tmp_path / "repo"))
    assert str(refusal.value) == f"another release/publish runs in {tmp_path}"


def test_a_lock_that_is_a_link_is_refused(tmp_path):
    (tmp_path / ".re po.lock").symlink_to(tmp_path / "elsewhere")
    with pytest.raises(Refused) as refusal:
        place.hold_lock(lifecycle.Run(), str(tmp_path / "re po"))
    shown = str(tmp_path).replace(" ", "\\ ")
    assert str(refusal.value) == f"{shown}/.re\\ po.lock, the lock of {shown}/re\\ po, is a link: remove it"
    assert not (tmp_path / "elsewhere").exists()
