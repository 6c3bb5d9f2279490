"""The checkout, or unpacked source archive, that the tools run from."""

import dataclasses
import os
import pathlib
import re
import subprocess


@dataclasses.dataclass(frozen=True)
class Checkout:
    top: pathlib.Path  # with no symbolic link on the way, as git names it

    def path(self, *names):
        return self.top.joinpath(*names)

    def in_git(self):
        """Whether this tree is a git checkout of its own, rather than a source
        archive unpacked."""
        # As bytes: a path that the locale's encoding cannot read is a path.
        try:
            named = subprocess.run(
                ["git", "-C", str(self.top), "rev-parse", "--show-toplevel"],
                capture_output=True, check=False,
            ).stdout.rstrip(b"\n")
        except OSError:
            return False
        return named == os.fsencode(self.top)

    def version(self):
        """The project's version, as CMakeLists.txt gives it to project()."""
        text = self.path("CMakeLists.txt").read_text()
        call = re.search(r"^project\(.*?\)", text, re.M | re.S)
        if not call:
            return ""
        found = re.findall(r"^.* VERSION ([0-9][0-9.]*)", call.group(0), re.M)
        return "\n".join(found)


def here():
    """The checkout whose release/ holds this package."""
    return Checkout(pathlib.Path(__file__).resolve().parents[2])
