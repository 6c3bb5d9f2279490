"""The project's tables, release/targets and release/prerequisites: one row a
line below a header that names the columns, comments (#) and empty lines
apart, the fields separated by blanks."""

import dataclasses
import pathlib

from .lifecycle import refuse


@dataclasses.dataclass(frozen=True)
class Table:
    columns: tuple
    rows: tuple  # each the tuple of a line's fields; the last column takes the rest


def parse(text):
    """The table that the text holds."""
    lines = [line.split() for line in text.splitlines() if not line.startswith("#") and line.strip()]
    if not lines:
        return Table((), ())
    return Table(tuple(lines[0]), tuple(tuple(line) for line in lines[1:]))


def read(path):
    return parse(pathlib.Path(path).read_text())


@dataclasses.dataclass(frozen=True)
class Target:
    """One row of release/targets, by the names in its header."""

    target: str
    debian: str
    rpm: str
    triplet: str
    packages: tuple
    runs: str
    machine: str
    layout: str
    uname: str

    def files(self, version):
        """The files of the version that the target gives: its archive, a zip
        for Windows, and its Debian and rpm packages where it has them."""
        extension = ".zip" if self.target.startswith("windows-") else ".tar.gz"
        names = [f"liikuja-{version}-{self.target}{extension}"]
        if self.debian != "-":
            names.append(f"liikuja_{version}-1_{self.debian}.deb")
        if self.rpm != "-":
            names.append(f"liikuja-{version}-1.{self.rpm}.rpm")
        return names


def targets(top):
    """The rows of release/targets of the checkout in top, in its order."""
    table = read(pathlib.Path(top, "release/targets"))
    found = []
    for row in table.rows:
        fields = dict(zip(table.columns, row))
        fields["packages"] = tuple(fields["packages"].split(","))
        found.append(Target(**fields))
    return found


def target_row(top, name):
    for target in targets(top):
        if target.target == name:
            return target
    refuse(f"release/targets has no row {name}")


def target_packages(top):
    """The Debian packages that build the targets."""
    return [package for target in targets(top) for package in target.packages]


def runs_where(top, column, value):
    """How a program is run of the target whose column is value, or None."""
    for target in targets(top):
        if getattr(target, column) == value:
            return target.runs
    return None


def role_packages(top, *roles):
    """The Debian packages that the roles of release/prerequisites need."""
    rows = read(pathlib.Path(top, "release/prerequisites")).rows
    packages = []
    for role in roles:
        named = [row[1:] for row in rows if row[0] == role]
        if not named:
            refuse(f"release/prerequisites names no role {role}")
        for fields in named:
            packages.extend(fields)
    return packages


USAGE = "usage: release/tables {targets COLUMN... | target-packages | packages ROLE...}"


def main(argv, top):
    """Prints what the scripts read of the tables, one line a row or package:
    targets COLUMN... each target's fields of those columns, separated by a
    space; target-packages the packages that build the targets; packages
    ROLE... those of release/prerequisites' roles."""
    from . import lifecycle

    def body(_run, args):
        if len(args) >= 2 and args[0] == "targets":
            columns = targets(top)
            unknown = [name for name in args[1:] if name not in Target.__dataclass_fields__]
            if unknown:
                refuse(f"release/targets has no column {unknown[0]}")
            for target in columns:
                print(" ".join(_field(target, name) for name in args[1:]))
        elif args == ["target-packages"]:
            print("\n".join(target_packages(top)))
        elif len(args) >= 2 and args[0] == "packages":
            print("\n".join(role_packages(top, *args[1:])))
        else:
            refuse(USAGE)

    return lifecycle.main(body, argv)


def _field(target, name):
    value = getattr(target, name)
    return ",".join(value) if isinstance(value, tuple) else value
