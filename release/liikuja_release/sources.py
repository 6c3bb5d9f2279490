"""What make-release checks before it builds anything, and the release's
sources: the commit's files, packed into the source archive as the same bytes
from any checkout by anyone on any file system."""

import os
import re
import shutil
import subprocess

from . import debian
from .lifecycle import Failed, refuse
from .record import build_packages, signing_packages

_PACKAGER = re.compile(r"(.+) <(.+)>", re.S)
# rpmbuild builds in no path with a space, CMake's lists split at a ";", and
# CPack's quoting breaks at quotes.
_TEMPORARY = re.compile(r"[A-Za-z0-9/._+-]+")


def check_prerequisites(run, top, signed):
    """Refuses naming what is missing: the packages, and those this system has
    none of; with the signing ones where signed."""
    packages = build_packages(top) + (signing_packages(top) if signed else [])
    unknown = []
    for package in packages:
        if debian.is_installed(package):
            continue
        policy = run.output(["apt-cache", "policy", package], check=False, stderr=subprocess.DEVNULL)
        if not re.search(r"Candidate: [0-9]", policy):
            unknown.append(package)
    if unknown:
        refuse(f"apt knows no package {' '.join(unknown)} here: a release is made on",
               "Debian 13 or newer (RELEASING.md), after apt-get update")
    debian.require_packages(packages)


def check_changelog(run, top):
    """Refuses where CHANGELOG.md's first section is what is not released yet,
    by the rule of cmake/Changelog.cmake, which the build reads it by too: a
    release names its version and date there instead. From the top, whose
    path CMake's lists could split."""
    heading = run.output(["cmake", "-Dliikuja_unreleased_of=CHANGELOG.md", "-P", "cmake/Changelog.cmake"],
                         cwd=top).strip("\n")
    if heading:
        refuse(f'CHANGELOG.md begins with "{heading}", what is not released yet: make it the release\'s entry,'
               ' "## <version> - <YYYY-MM-DD>", with the version of CMakeLists.txt, as RELEASING.md says')


def check_sources(run, checkout, version):
    """In git: refuses where the checkout has changes that the commit lacks, or
    the commit a tag v* of another version; sets SOURCE_DATE_EPOCH, where it is
    not set, to the commit's time. Outside git, it must be set. Returns it."""
    if not checkout.in_git():
        if not os.environ.get("SOURCE_DATE_EPOCH"):
            refuse("outside a git checkout, set SOURCE_DATE_EPOCH to the time of the release's sources")
        return os.environ["SOURCE_DATE_EPOCH"]
    git = ["git", "-C", str(checkout.top)]
    if run.call([*git, "diff", "--quiet", "HEAD", "--"], check=False):
        refuse("the checkout has changes that are not committed")
    for tag in run.output([*git, "tag", "--points-at", "HEAD", "--list", "v*"], check=False).split():
        if tag != f"v{version}":
            refuse(f"the commit is tagged {tag}, but its version is {version} (v{version})")
    if not os.environ.get("SOURCE_DATE_EPOCH"):
        os.environ["SOURCE_DATE_EPOCH"] = run.output([*git, "log", "-1", "--format=%ct"], check=False).rstrip("\n")
    return os.environ["SOURCE_DATE_EPOCH"]


def choose_maintainer(run, checkout, sources):
    """Sets DEBFULLNAME and DEBEMAIL to whom the release names as its
    maintainer, as the packages do; refuses where no one is named, or where the
    name or the address holds what the packages cannot carry as plain text.
    sources is the release's sources, at a path that CMake's scripts take
    unquoted."""
    child = run.start(["cmake", f"-Dsource={checkout.top}", "-P", f"{sources}/cmake/Packager.cmake"],
                      stdout=subprocess.PIPE)
    printed, _ = child.communicate()
    if run.wait(child):
        refuse("the release cannot name its maintainer as cmake/Packager.cmake says above")
    named = _PACKAGER.fullmatch(os.fsdecode(printed.rstrip(b"\n")))
    if not named:
        refuse("no one is named to have made the release:",
               "set DEBFULLNAME and DEBEMAIL, or git's user.name and user.email")
    os.environ["DEBFULLNAME"], os.environ["DEBEMAIL"] = named.group(1), named.group(2)
    return named.group(1), named.group(2)


def _logical(path):
    """The folder that cd, as bash does by default, goes to for path: with
    each .. taking off the folder written before it, which must be there,
    rather than followed; where that is no folder, path itself."""
    here = os.environ.get("PWD") or os.getcwd()
    kept = []
    for step in os.path.join(here, path).split("/"):
        if step == "..":
            if not os.path.isdir("/" + "/".join(kept)):
                return path
            kept = kept[:-1]
        elif step not in ("", "."):
            kept.append(step)
    logical = "/" + "/".join(kept)
    return logical if os.path.isdir(logical) and os.access(logical, os.X_OK) else path


def choose_temporary():
    """TMPDIR, or /tmp, with no symbolic link on the way; refuses where the
    builds cannot be made in it, whose tools take only letters, digits and
    / . _ + - in a path."""
    named = os.environ.get("TMPDIR") or "/tmp"
    folder = _logical(named)
    if not (os.path.isdir(folder) and os.access(folder, os.X_OK)):
        refuse(f"TMPDIR names no folder: {os.environ.get('TMPDIR', '')}")
    temporary = os.path.realpath(folder).rstrip("\n")
    if not _TEMPORARY.fullmatch(temporary):
        refuse(f"TMPDIR is {temporary}, which the builds cannot be made in:",
               "name a folder whose path has only letters, digits and / . _ + -")
    return temporary


def _stuck_folder(folder):
    """The first folder in folder, itself first, that cannot be emptied, as
    find walks it, or None."""
    if not all(os.access(folder, mode) for mode in (os.W_OK, os.X_OK, os.R_OK)):
        return folder
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return None
    for entry in entries:
        if entry.is_dir(follow_symlinks=False):
            stuck = _stuck_folder(entry.path)
            if stuck:
                return stuck
    return None


def check_dist(checkout):
    """Refuses where dist/ could not be replaced once the release is made: where
    the checkout's folder is not writable, dist/ is no folder, or a folder in
    it cannot be emptied."""
    top = str(checkout.top)
    dist = f"{top}/dist"
    if not os.access(top, os.W_OK):
        refuse(f"{top} is not writable, for dist/ and the copy that replaces it")
    if not os.path.lexists(dist):
        return
    if not os.path.isdir(dist) or os.path.islink(dist):
        refuse(f"{dist} is no folder, which the release replaces")
    stuck = _stuck_folder(dist)
    if stuck:
        refuse(f"dist/ cannot be replaced, since this folder in it cannot be emptied: {stuck}")


def pipeline(run, first, second, **options):
    """Runs first | second, as with pipefail: the status of the last that fails
    ends the run. options go to second, cwd to first too."""
    writer = run.start(first, stdout=subprocess.PIPE, cwd=options.get("cwd"))
    try:
        reader = run.start(second, stdin=writer.stdout, **options)
    finally:
        writer.stdout.close()
    read, written = run.wait(reader), run.wait(writer)
    status = _shell_status(read or written)
    if status:
        raise Failed(status, [first, second])


def _shell_status(status):
    """The status as the shell gives it: 128 + the signal that ended a child."""
    return 128 - status if status < 0 else status


def copy_sources(run, checkout, folder):
    """Puts the release's sources into the new folder: the files of the commit,
    or, outside git, every file here but what git ignores: builds, caches and
    releases."""
    os.makedirs(folder, exist_ok=True)
    if checkout.in_git():
        pipeline(run, ["git", "-C", str(checkout.top), "archive", "--format=tar", "HEAD"],
                 ["tar", "-x", "-C", folder])
    else:
        pipeline(run, ["tar", "-c", "--exclude=./.git", "--exclude=./build*", "--exclude=./.cache",
                       "--exclude=./dist", "--exclude=./.dist-*", "."], ["tar", "-x", "-C", folder],
                 cwd=str(checkout.top))


def pack_sources(run, folder, archive, root_names=False):
    """Packs the folder into the gzipped tar archive, under its own name, as the
    same bytes from any checkout by anyone on any file system: in name order,
    every entry at SOURCE_DATE_EPOCH, owned by 0:0 (by number alone, or named
    root, as CPack names them), and readable by all, executable where its
    owner may execute it."""
    owners = ["--owner=root:0", "--group=root:0"] if root_names else ["--numeric-owner"]
    parent, name = os.path.split(folder.rstrip("/"))
    tar = ["tar", "-c", "-C", parent or ".", "--sort=name", "--format=gnu",
           f"--mtime=@{os.environ['SOURCE_DATE_EPOCH']}", "--owner=0", "--group=0", *owners,
           "--mode=u=rwX,go=rX", name]
    with open(archive, "wb") as packed:
        pipeline(run, tar, ["gzip", "-9n"], stdout=packed)


def make_source_archive(run, checkout, archive):
    """Makes the source archive, liikuja-<version>.tar.gz, of the release's
    sources under liikuja-<version>/, staged beside it for the while."""
    staged = archive.removesuffix(".tar.gz")
    copy_sources(run, checkout, staged)
    pack_sources(run, staged, archive)
    shutil.rmtree(staged)
