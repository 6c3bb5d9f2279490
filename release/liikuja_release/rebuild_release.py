"""release/rebuild-release: rebuilds a signed release from its own source
archive, unpacked, as an ordinary user, and compares the bytes."""

import os
import re
import subprocess
import sys

from . import checkout, debian, intake, lifecycle, record, tables, trust, words
from .lifecycle import refuse

USAGE = "usage: release/rebuild-release [--keyring FILE] DIST | --prerequisites"


def prerequisites(top):
    """What proves the release, then what builds it, as make-release names it."""
    return tables.role_packages(top, "rebuild", "tools") + record.build_packages(top)


def installed_version(run, name):
    """The version of the package name installed here, or "none"."""
    shown = run.output(["dpkg-query", "-W", "-f=${db:Status-Abbrev}${Version}", name],
                       check=False, stderr=subprocess.DEVNULL)
    installed = re.fullmatch(r".i (.+)", shown, re.S)
    return installed.group(1) if installed else "none"


def differing_packages(run, path):
    """The packages that the record names at versions other than those
    installed here, one line each."""
    differing = []
    for line in record.record_field(path, "Installed-Build-Depends"):
        fields = re.split(r"[ \t]+", re.sub(r"[,()=]", "", line).strip(" \t"), maxsplit=1)
        name, version = (fields + [""])[:2]
        installed = installed_version(run, name)
        if installed != version:
            differing.append(f"{name}: {version} in the record, {installed} installed")
    return differing


def made(folder, version):
    """The lines of the release's SHA256SUMS but the record's."""
    with open(f"{folder}/SHA256SUMS", "rb") as sums:
        lines = os.fsdecode(sums.read()).split("\n")
    if lines[-1] == "":
        lines.pop()
    own = re.compile(f" liikuja-{version}\\.buildinfo$")
    return "".join(f"{line}\n" for line in lines if not own.search(line))


def show_diff(run, work, published, rebuilt):
    """Shows diff's lines of the texts on standard error."""
    for name, text in (("published", published), ("rebuilt", rebuilt)):
        with open(f"{work}/{name}.sums", "w", encoding="utf-8", errors="surrogateescape") as file:
            file.write(text)
    run.call(["diff", f"{work}/published.sums", f"{work}/rebuilt.sums"], check=False, stdout=sys.stderr)


def short_of(top, differing):
    """Refuses, naming them and their versions in the record, where a package
    that builds a release is not installed."""
    short = debian.missing_packages(record.build_packages(top))
    if short:
        wanted = [line for line in differing if line.split(":", 1)[0] in short]
        refuse(f"install the Debian packages the rebuild needs first: {' '.join(short)}\n" + "\n".join(wanted))


def rebuild_release(run, argv):
    tree = checkout.here()
    top = str(tree.top)
    if " ".join(argv) == "--prerequisites":
        for package in prerequisites(top):
            print(package)
        return
    keyring, argv = trust.keyring_option(argv, USAGE)
    if len(argv) != 1 or argv[0].startswith("-"):
        refuse(USAGE)
    keyring = trust.trusted_keyring(run, tree, keyring)
    # Before the proof, lest a gpgv that is not there read as a bad signature.
    debian.require_packages(tables.role_packages(top, "rebuild"))
    debian.require_programs(["gpg", "gpgv"])
    status, found = intake.limited(run, intake.ANSWER_LIMIT, ["realpath", "-e", "--", argv[0]],
                                   stderr=subprocess.DEVNULL)
    if status:
        refuse(f"no release folder {words.shown(argv[0])}")
    published = os.fsdecode(found.rstrip(b"\n"))
    # The rebuild goes there.
    if published == f"{top}/dist":
        refuse("the release to compare with is this tree's own dist/: copy it elsewhere first")
    version = tree.version()
    work = run.make_folder(os.environ.get("TMPDIR") or "/tmp", "liikuja-rebuild")
    dist = f"{work}/release"
    intake.private_copy(run, published, dist)
    trust.check_signature(run, dist, keyring, f"{work}/signature")
    checked = trust.check_sums(dist)
    name = f"liikuja-{version}.buildinfo"
    if name not in checked:
        refuse(f"SHA256SUMS lists no {name}, the record of this version's release")
    print(f"every file is one that SHA256SUMS lists, and matches its checksum there, {name} too")
    environment = record.record_environment(f"{dist}/{name}")
    differing = differing_packages(run, f"{dist}/{name}")
    # Before the details: a rebuild short of a package fails without it, whatever the versions.
    short_of(top, differing)
    told = ""
    if differing:
        told = "\nThe packages whose versions are not the record's:\n" + "\n".join(differing)
    print(told or "Every package is at the version that the record names.")
    variables = {key: value for key, value in os.environ.items() if key != "DEBSIGN_KEYID"}
    variables.update(line.split("=", 1) for line in environment)
    run.call([f"{top}/release/make-release", "--unsigned"], env=variables)
    words.heading(f"The rebuild against the release in {published}")
    published_sums, rebuilt_sums = made(dist, version), made(f"{top}/dist", version)
    if published_sums != rebuilt_sums:
        print("The checksums that differ, published (<) and rebuilt (>):", file=sys.stderr, flush=True)
        show_diff(run, work, published_sums, rebuilt_sums)
        refuse(f"the rebuild is not the release{told}")
    with open(f"{dist}/{name}", "rb") as ours, open(f"{top}/dist/{name}", "rb") as theirs:
        same = ours.read() == theirs.read()
    if not same:
        if not told:
            run.call(["diff", f"{dist}/{name}", f"{top}/dist/{name}"], check=False, stdout=sys.stderr)
            refuse(f"the rebuild's {name} differs")
        print(f"every file of the release is the same, byte for byte, but the signature, and {name},"
              " which names other packages")
        return
    print("every file of the release is the same, byte for byte, but the signature, which only its maker can make")


def main(argv):
    return lifecycle.main(rebuild_release, argv)
