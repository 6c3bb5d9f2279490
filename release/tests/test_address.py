"""Where the repositories are served: the URLs that the users' files can name,
the URL that a published tree names, and what publish says as it chooses one."""

import os
import sys

import pytest

from liikuja_release import address
from liikuja_release.lifecycle import Refused

NO_SCHEME = "is no https://, http:// or file:// URL"
TOO_MUCH = "holds more than a scheme, a host and port, and a path of letters, digits"


@pytest.fixture(autouse=True)
def as_publish(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["release/publish"])


@pytest.mark.parametrize("url, kept", [
    ("https://example.org", "https://example.org"),
    ("https://example.org/", "https://example.org"),
    ("http://repo.example.org:8080/liikuja/", "http://repo.example.org:8080/liikuja"),
    ("https://h/a~b_c.d-e/F9", "https://h/a~b_c.d-e/F9"),
    ("https://h/%41%7e", "https://h/%41%7e"),
    ("https://h//", "https://h/"),
    ("https://h:1", "https://h:1"),
    ("file:///srv/liikuja/", "file:///srv/liikuja"),
    ("file:///", "file://"),
])
def test_a_url_the_users_files_can_name_is_kept_without_its_last_slash(url, kept):
    assert address.checked_url(url) == kept


@pytest.mark.parametrize("url, why", [
    ("", NO_SCHEME),
    ("example.org/liikuja", NO_SCHEME),
    ("ftp://example.org", NO_SCHEME),
    ("HTTPS://example.org", NO_SCHEME),
    ("https://example.org/$basearch", TOO_MUCH),
    ("https://example.org/a'b", TOO_MUCH),
    ('https://example.org/a"b', TOO_MUCH),
    ("https://example.org/#top", TOO_MUCH),
    ("https://example.org/a;b", TOO_MUCH),
    ("https://example.org/a b", TOO_MUCH),
    ("https://example.org/a\nb", TOO_MUCH),
    ("https://example.org/?q=1", TOO_MUCH),
    ("https://user@example.org/", TOO_MUCH),
    ("https://example.org:123456/", TOO_MUCH),
    ("https://example.org:/", TOO_MUCH),
    ("https://example.org/%4", TOO_MUCH),
    ("https://example.org/%zz", TOO_MUCH),
    ("https://-example.org/", TOO_MUCH),
    ("https://example.org./", TOO_MUCH),
    ("https://", TOO_MUCH),
    ("file://host/srv", TOO_MUCH),
    ("file://", TOO_MUCH),
])
def test_a_url_that_the_users_files_cannot_name_is_refused(url, why):
    with pytest.raises(Refused, match="^the URL .* " + why.split(",")[0]):
        address.checked_url(url)


def test_a_refused_url_is_shown_escaped_and_says_where_it_is_from():
    with pytest.raises(Refused) as refused:
        address.checked_url("https://h/$x", "liikuja.sources")
    assert str(refused.value).startswith(r"the URL https://h/\$x that liikuja.sources names holds more than")


def write_tree(folder, sources=None, repo=None):
    os.makedirs(folder / "releases", exist_ok=True)
    for name, text in (("liikuja.sources", sources), ("liikuja.repo", repo)):
        if text is not None:
            (folder / name).write_text(text)
    return folder


SOURCES = "Types: deb\nURIs: https://h/r/apt/\nSuites: stable\nSigned-By:\n -----BEGIN\n"
REPO = "[liikuja]\nname=liikuja\nbaseurl=https://h/r/rpm/\nenabled=1\n"


@pytest.mark.parametrize("sources, repo, url", [
    (SOURCES, REPO, "https://h/r"),
    ("URIs: https://h/r/apt/", "baseurl=https://h/r/rpm/", "https://h/r"),
    ("URIs: file:///srv/apt/\n", "baseurl=file:///srv/rpm/\n", "file:///srv"),
    ("URIs: https://h/apt/\n", "baseurl=https://h/rpm/\n", "https://h"),
])
def test_a_tree_whose_files_agree_names_their_url(tmp_path, sources, repo, url):
    assert address.tree_url(write_tree(tmp_path, sources, repo)) == url


@pytest.mark.parametrize("sources, repo, message", [
    (SOURCES, REPO.replace("h/r/rpm", "other/rpm"),
     "liikuja.sources and liikuja.repo of the published tree name other URLs, https://h/r/apt/ and"
     " https://other/rpm/: the tree cannot tell where its users reach it; name it with --url"),
    (None, REPO, "the published tree has no file liikuja.sources, which names the URL its users reach it by"),
    (SOURCES, None, "the published tree has no file liikuja.repo, which names the URL its users reach it by"),
    (SOURCES, "[liikuja]\n", 'liikuja.repo of the published tree has 0 lines that begin "baseurl=", not one,'
                             " to name its URL by"),
    (SOURCES + "URIs: https://h/r/apt/\n", REPO,
     'liikuja.sources of the published tree has 2 lines that begin "URIs: ", not one, to name its URL by'),
    ("URIs: https://h/r/\n", REPO, "liikuja.sources of the published tree names https://h/r/, no apt/ of the tree"),
    ("URIs: https://h/$r/apt/\n", REPO, r"the URL https://h/\$r/ that liikuja.sources names holds more than"),
    (" URIs: https://h/r/apt/\n", REPO, 'liikuja.sources of the published tree has 0 lines that begin "URIs: "'),
])
def test_a_tree_whose_files_name_no_one_url_is_refused(tmp_path, sources, repo, message):
    with pytest.raises(Refused) as refused:
        address.tree_url(write_tree(tmp_path, sources, repo))
    assert str(refused.value).startswith(message)


def test_a_users_file_that_is_a_link_is_no_file_of_the_tree(tmp_path):
    write_tree(tmp_path, None, REPO)
    (tmp_path / "elsewhere").write_text(SOURCES)
    (tmp_path / "liikuja.sources").symlink_to("elsewhere")
    with pytest.raises(Refused, match="^the published tree has no file liikuja.sources,"):
        address.tree_url(tmp_path)


MOVE = ("the repositories move from {old} to {new}: the users' files of the new tree name it, and those"
        " who installed the old ones reach no new release until they install the new\n")
STAY = "the repositories stay at {old}, which the users' files of the published tree name\n"
PLACEHOLDER = ("publish: no --url is given: the users' files name https://liikuja.invalid, which stands for the"
               " project's home until it has one, and which no user can reach: name where the tree is served"
               " with --url\n")


@pytest.mark.parametrize("tree, given, chosen, out, err", [
    ("none", "https://new", "https://new", "", ""),
    ("none", "", address.HOME, "", PLACEHOLDER),
    ("good", "", "https://h/r", STAY.format(old="https://h/r"), ""),
    ("good", "https://h/r", "https://h/r", "", ""),
    ("good", "https://new", "https://new", MOVE.format(old="https://h/r", new="https://new"), ""),
    ("broken", "https://new", "https://new", MOVE.format(old="no one URL", new="https://new"), ""),
    ("linked", "", address.HOME, "", PLACEHOLDER),
    ("unreadable", "https://new", "https://new", MOVE.format(old="no one URL", new="https://new"), ""),
])
def test_the_url_chosen_and_what_is_said_of_it(tmp_path, capsys, monkeypatch, tree, given, chosen, out, err):
    folder = tmp_path / "repositories"
    folder.mkdir()
    if tree == "good":
        write_tree(folder, SOURCES, REPO)
    elif tree == "unreadable":
        write_tree(folder, SOURCES, REPO)

        def unreadable(path, *_):
            raise PermissionError(13, "Permission denied", path)

        monkeypatch.setattr(address, "open", unreadable, raising=False)
    elif tree == "broken":
        write_tree(folder, SOURCES, None)
    elif tree == "linked":
        write_tree(tmp_path / "other", SOURCES, REPO)
        (folder / "releases").symlink_to(tmp_path / "other" / "releases")
    assert address.choose_url(folder, given) == chosen
    assert capsys.readouterr() == (out, err)


def test_a_tree_that_names_no_url_is_refused_where_none_is_given(tmp_path):
    write_tree(tmp_path, SOURCES, None)
    with pytest.raises(Refused, match="^the published tree has no file liikuja.repo"):
        address.choose_url(tmp_path, "")
