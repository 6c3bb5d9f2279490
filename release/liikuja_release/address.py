"""Where the repositories are served, which the users' files liikuja.sources
and liikuja.repo name: given to release/publish, or else kept from the tree
it replaces, since a tree that named another would reach none of its users."""

import os
import re

from . import words
from .lifecycle import Refused, refuse
from .words import shown

# The project has no home yet: until it has, a name that can never be one
# (.invalid is reserved) stands for it.
HOME = "https://liikuja.invalid"

_PATH = r"(/([A-Za-z0-9._~/-]|%[0-9A-Fa-f]{2})*)"
_WEB = re.compile(r"https?://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?" + _PATH + "?")
_FILE = re.compile("file://" + _PATH)


def checked_url(url, where=""):
    """The URL without its last "/", refused where it is none that the users'
    files can name as it is; `where` says where it is from. It has only a
    scheme, a host and port, and a path of letters, digits, "." "_" "~" "-"
    "/" and %-escapes: dnf expands "$" in liikuja.repo, and quotes, "#" or ";"
    would end or split a line of either file."""
    named = f"the URL {shown(url)}" + (f" that {where} names" if where else "")
    if not re.match("(https?|file)://", url):
        refuse(f"{named} is no https://, http:// or file:// URL")
    if not (_WEB.fullmatch(url) or _FILE.fullmatch(url)):
        refuse(
            f"{named} holds more than a scheme, a host and port, and a path of letters, digits,"
            ' ".", "_", "~", "-", "/" and %-escapes, which the users\' files can name as it is'
        )
    return url[:-1] if url.endswith("/") else url


def only_field(path, start, name):
    """What the one line of the file that begins with `start` holds beside,
    refused, naming the tree's file `name`, where it has none, or more."""
    if not os.path.isfile(path) or os.path.islink(path):
        refuse(f"the published tree has no file {name}, which names the URL its users reach it by")
    with open(path, "rb") as file:
        data = file.read()
    found = [line for line in data.split(b"\n") if line.startswith(start.encode())]
    if len(found) != 1:
        refuse(f'{name} of the published tree has {len(found)} lines that begin "{start}", not one, to name its URL by')
    # As $(...) gives it: without the NUL bytes that the shell drops.
    return os.fsdecode(found[0][len(start):].replace(b"\0", b""))


def tree_url(folder):
    """The URL that the users' files of the published tree in the folder
    name, refused where they name none, or not the same one."""
    sources = only_field(f"{folder}/liikuja.sources", "URIs: ", "liikuja.sources")
    repo = only_field(f"{folder}/liikuja.repo", "baseurl=", "liikuja.repo")
    if not sources.endswith("/apt/"):
        refuse(f"liikuja.sources of the published tree names {shown(sources)}, no apt/ of the tree")
    sources = checked_url(sources[: -len("apt/")], "liikuja.sources")
    if repo != f"{sources}/rpm/":
        refuse(
            f"liikuja.sources and liikuja.repo of the published tree name other URLs, {shown(sources + '/apt/')}"
            f" and {shown(repo)}: the tree cannot tell where its users reach it; name it with --url"
        )
    return sources


def choose_url(folder, url):
    """Where the repositories in the folder are served: the URL given, or else
    that of the tree published there; says where that changes, and where it
    is the placeholder, which no user can reach. Given one, a tree whose files
    name none is replaced all the same: it is why."""
    old = ""
    releases = f"{folder}/releases"
    if os.path.isdir(releases) and not os.path.islink(releases):
        if not url:
            old = tree_url(folder)
        else:
            # Whatever keeps the tree from naming one, as the shell's || took it.
            try:
                old = tree_url(folder)
            except (Refused, OSError):
                old = "no one URL"
    if not url and old:
        url = old
        print(f"the repositories stay at {url}, which the users' files of the published tree name")
    elif old and url != old:
        print(
            f"the repositories move from {old} to {url}: the users' files of the new tree name it, and those"
            " who installed the old ones reach no new release until they install the new"
        )
    elif not url:
        url = HOME
        words.warn(
            f"no --url is given: the users' files name {url}, which stands for the project's home until it"
            " has one, and which no user can reach: name where the tree is served with --url"
        )
    return url
