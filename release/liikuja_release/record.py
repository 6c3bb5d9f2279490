"""What a release is made from and how, for make-release and rebuild-release:
the packages that build it, and the record of its build, in the format of
Debian's .buildinfo files (deb-buildinfo(5))."""

import glob
import hashlib
import os
import re
import subprocess

from . import checkout, tables
from .lifecycle import refuse

# The sums of the record's Checksums fields, by the names the fields take.
_SUMS = (("Md5", "md5"), ("Sha1", "sha1"), ("Sha256", "sha256"))
_ENVIRONMENT_LINE = re.compile(r'[A-Z_]+="(.*)"', re.S)
# awk's fields are separated by blanks alone.
_FIRST_FIELD = re.compile(r"[ \t\n]*([^ \t\n]*)")


def build_packages(top):
    """The Debian packages that build a release: those that change its bytes,
    and so its record names with all they depend on. bsdtar packs the zip
    again, as CPack does but in name order."""
    return tables.role_packages(top, "release") + tables.target_packages(top)


def signing_packages(top):
    """Those that sign it, which change none of its other bytes."""
    return tables.role_packages(top, "signing")


def record_variables():
    """The variables that a release is made with, as its record names them."""
    return ["DEBEMAIL", "DEBFULLNAME", "SOURCE_DATE_EPOCH"]


def _c_sorted(lines):
    """Sorted as LC_ALL=C sort does: by bytes."""
    return sorted(lines, key=os.fsencode)


def installed_build_packages(run, top):
    """The packages that build_packages names, the essential ones, and all they
    depend on, as installed, one `name (= version)` each, sorted; a package of
    another architecture than this system's is named with it."""
    native = run.output(["dpkg", "--print-architecture"]).strip()
    essential = run.output(["dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Essential} ${Package}\n"])
    roots = build_packages(top) + [
        fields[2] for fields in map(str.split, essential.splitlines())
        if len(fields) >= 3 and fields[0] == "ii" and fields[1] == "yes"
    ]
    depends = ["apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
               "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"]
    child = run.start([*depends, *roots], stdout=subprocess.PIPE, text=True)
    needed, _ = child.communicate()
    if run.wait(child):
        refuse(f"apt-cache cannot name what {' '.join(roots)} depend on")
    child = run.start(["dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Package} ${Architecture} ${Version}\n"],
                      stdout=subprocess.PIPE, text=True)
    installed, _ = child.communicate()
    if run.wait(child):
        refuse("dpkg-query cannot list the installed packages")
    # Joined with what dpkg has installed: a name that apt gives and dpkg has
    # not, as a virtual package's, is left out rather than ending the list.
    wanted = {line.split()[0] for line in needed.split("\n") if line.strip() and line[0] not in " <"}
    found = set()
    for fields in map(str.split, installed.split("\n")):
        if len(fields) < 4 or fields[0] != "ii":
            continue
        name, architecture, version = fields[1], fields[2], fields[3]
        if name in wanted or f"{name}:{architecture}" in wanted:
            shown_as = name if architecture in (native, "all") else f"{name}:{architecture}"
            found.add(f"{shown_as} (= {version})")
    return _c_sorted(found)


def multiline_field(name, lines, separator):
    """A deb822 field whose value is the lines, each indented by a space, with
    the separator after all but the last."""
    lines = list(lines)
    body = [f" {line}{separator if index < len(lines) - 1 else ''}" for index, line in enumerate(lines)]
    return "".join(f"{line}\n" for line in [f"{name}:", *body])


def _escaped(value):
    return value.replace("\\", "\\\\").replace('"', '\\"')


def write_record(run, dist, version, path, top=None):
    """Writes the record of the release in the folder dist, of the version, into
    the file path: what it is, every file's checksums, the packages it was
    built with, and the environment it was built in. Nothing in it tells one
    maker from another that has the same packages: no path, no host, no time
    but SOURCE_DATE_EPOCH. Its packages are those of the tables in top, by
    default this tree's, as the tools' own."""
    files = _c_sorted(os.path.basename(name) for name in glob.glob(glob.escape(dist) + "/liikuja*"))
    debs = _c_sorted(os.path.basename(name) for name in glob.glob(glob.escape(dist) + "/*.deb"))
    architectures = _c_sorted({re.sub(r"^.*_(.*)\.deb$", r"\1", name, flags=re.S) for name in debs})
    text = "".join(f"{line}\n" for line in [
        "Format: 1.0", "Source: liikuja", "Binary: liikuja",
        f"Architecture: source {' '.join(architectures)}", f"Version: {version}",
    ])
    for field, algorithm in _SUMS:
        lines = []
        for name in files:
            with open(os.path.join(dist, name), "rb") as file:
                digest = hashlib.file_digest(file, algorithm).hexdigest()
            lines.append(f"{digest} {os.stat(os.path.join(dist, name)).st_size} {name}")
        text += multiline_field(f"Checksums-{field}", lines, "")
    with open("/etc/dpkg/origins/default", encoding="utf-8", errors="surrogateescape") as origins:
        vendors = [line[len("Vendor: "):] for line in origins.read().split("\n") if line.startswith("Vendor: ")]
    text += f"Build-Origin: {chr(10).join(vendors)}\n"
    text += f"Build-Architecture: {run.output(['dpkg', '--print-architecture']).rstrip(chr(10))}\n"
    packages = installed_build_packages(run, top or checkout.here().top)
    text += multiline_field("Installed-Build-Depends", packages, ",")
    environment = [f'{name}="{_escaped(os.environ[name])}"' for name in record_variables()]
    text += multiline_field("Environment", environment, "")
    with open(path, "wb") as record:
        record.write(os.fsencode(text))


def _lines(path):
    with open(path, "rb") as file:
        data = file.read()
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return [os.fsdecode(line) for line in lines]


def record_field(path, field):
    """The value of the field in the record, one line a line of it."""
    found = False
    value = []
    for line in _lines(path):
        if _FIRST_FIELD.match(line).group(1) == f"{field}:":
            found = True
            rest = re.sub(r"^[^:]*: ?", "", line, count=1)
            if rest:
                value.append(rest)
        elif found and line.startswith(" "):
            value.append(line[1:])
        else:
            found = False
    return value


def record_environment(path):
    """The environment that the record names, one NAME=VALUE each, as
    write_record escaped it; refuses a line not so written, a variable that a
    release is not made with, and where one that it is made with is missing."""
    environment = []
    named = []
    for line in record_field(path, "Environment"):
        matched = _ENVIRONMENT_LINE.fullmatch(line)
        if not matched:
            refuse(f'{path} has a line in its Environment field that is no NAME="value": {line}')
        name = line.split("=", 1)[0]
        value = matched.group(1).replace('\\"', '"').replace("\\\\", "\\")
        if name not in record_variables():
            refuse(f"{path} names {name}, which a release is not made with")
        environment.append(f"{name}={value}")
        named.append(name)
    empty = "" if named else ", which is empty"
    for variable in record_variables():
        if variable not in named:
            refuse(f"{path} names no {variable} in its Environment field{empty}")
    return environment
