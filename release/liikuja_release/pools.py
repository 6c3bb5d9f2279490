"""The release that publish puts into the repositories, proven before
anything of it is taken, and the pools and dates that it and the releases
published before share; and the repositories' folder that publish replaces,
whose releases are proven from their signed lists alone and carried into the
new tree, or refused where replacing it would lose what it holds."""

import contextlib
import dataclasses
import io
import os
import re
import subprocess

from . import dates, intake, record, tables, trust
from .lifecycle import refuse
from .words import shown

# Where the packages go in the repositories' tree, by the end of their names.
DEB_POOL = "apt/pool/main/l/liikuja"
RPM_POOL = "rpm/packages"
# How far ahead of this machine's clock a release's record may be dated: a
# day, for a commit made on a clock somewhat off; further ahead, the date is
# not the release's own.
RECORD_SKEW_LIMIT = 86400
# What publish makes at the top of the repositories' folder.
TREE_ENTRIES = frozenset({"apt", "rpm", "releases", "liikuja.asc", "liikuja.repo", "liikuja.sources"})

_VERSION = r"[0-9]+(?:\.[0-9]+)*"


@dataclasses.dataclass(frozen=True)
class Carried:
    """Each published version's SOURCE_DATE_EPOCH, and its signature's time."""

    release_epochs: dict = dataclasses.field(default_factory=dict)
    signature_times: dict = dataclasses.field(default_factory=dict)

    def with_release(self, version, epoch, signed):
        return Carried({**self.release_epochs, version: epoch}, {**self.signature_times, version: signed})


def pool_of(name):
    """The pool of the package of that name."""
    return DEB_POOL if name.endswith(".deb") else RPM_POOL


def version_packages(top, version):
    """The Debian and rpm packages of the version, as release/targets gives them."""
    names = (name for target in tables.targets(top) for name in target.files(version))
    return [name for name in names if name.endswith((".deb", ".rpm"))]


def read_packages(top, version):
    """The packages of the version; refuses where the targets give none, which
    would publish a release without them."""
    packages = version_packages(top, version)
    if not packages:
        refuse(f"release/targets names no Debian or rpm package of version {version}")
    return packages


def listed_version(names):
    """The version of the one liikuja-<version>.buildinfo in the proven list of names."""
    found = [name for name in names if re.fullmatch(rf"liikuja-{_VERSION}\.buildinfo", name)]
    if len(found) != 1:
        refuse(f"the release lists not one liikuja-<version>.buildinfo: {chr(10).join(found) or 'none'}")
    return found[0][len("liikuja-"):-len(".buildinfo")]


def note_dates(version, folder, status_lines):
    """The dates of the proven release of the version in the folder, whose
    signature gpgv's status lines tell: its record's SOURCE_DATE_EPOCH, and the
    time its signature was made at, as (epoch, made)."""
    path = os.path.join(folder, f"liikuja-{version}.buildinfo")
    if "\n".join(record.record_field(path, "Version")) != version:
        refuse(f"liikuja-{version}.buildinfo is the record of another version")
    named = [line[len("SOURCE_DATE_EPOCH="):] for line in record.record_environment(path)
             if line.startswith("SOURCE_DATE_EPOCH=")]
    epoch = "\n".join(named)
    if not re.fullmatch(r"[0-9]{1,12}", epoch):
        refuse(f"liikuja-{version}.buildinfo gives no time as SOURCE_DATE_EPOCH: {shown(epoch)}")
    made = trust.seconds(_signed_stamp(status_lines))
    if made is None:
        refuse(f"gpgv gives no time that the signature of release {version} was made at")
    dates.expect_not_ahead(int(epoch), f"the record of release {version}, by its SOURCE_DATE_EPOCH,",
                           RECORD_SKEW_LIMIT)
    return int(epoch), made


def _signed_stamp(status_lines):
    """The time field of the first VALIDSIG line, or nothing."""
    lines = status_lines.splitlines() if isinstance(status_lines, str) else status_lines
    for line in lines:
        fields = line.removeprefix("[GNUPG:] ").split()
        if fields and fields[0] == "VALIDSIG":
            return fields[3] if len(fields) > 3 else ""
    return ""


def pool_package(run, version, name, source, tree, sums, epoch):
    """Puts the package of the release of the version from the file source into
    the pool of the tree, and refuses unless it matches its checksum in the
    release's SHA256SUMS (sums). Every copy carries the release's time, which
    the rpm index records."""
    if not sums.get(name):
        refuse(f"the SHA256SUMS of release {version} lists no {name}")
    pool = os.path.join(tree, pool_of(name))
    os.makedirs(pool, exist_ok=True)
    dest = os.path.join(pool, name)
    status = intake.copy_at_most(run, source, dest, intake.FILE_LIMIT, intake.COPY_LIMIT, stderr=subprocess.DEVNULL)
    if status:
        refuse(f"{shown(source)} {intake.failed_for(status, intake.COPY_LIMIT)}")
    if os.lstat(dest).st_size > intake.FILE_LIMIT:
        refuse(f"{shown(source)} is larger than {intake.FILE_LIMIT} bytes")
    if trust.file_sum(dest) != sums[name]:
        refuse(f"{shown(source)} does not match its checksum in the SHA256SUMS of release {version}")
    os.chmod(dest, 0o644)
    os.utime(dest, (epoch, epoch))


def publish_release(run, top, dist, keyring, work, tree, fingerprint, told, carried):
    """Proves the release folder dist by the keyring, which told tells, in the
    new folder work, as signed by the key of the fingerprint, and puts it into
    the tree: its packages into the pools, its signed list and record into
    releases/<version>/. Refuses where the tree has that version with another
    list; the same again is kept. Returns what is carried with it."""
    release = os.path.join(work, "release")
    intake.private_copy(run, dist, release)
    signer = trust.check_signature(run, release, keyring, os.path.join(work, "signature"), told or None)
    if signer.signer != fingerprint:
        refuse(f"the release is signed by {signer.signer}, not by {fingerprint}, the key",
               "that signs the repositories")
    version = listed_version(trust.check_sums(release))
    kept = os.path.join(tree, "releases", version)
    if os.path.isdir(kept):
        if not _same_bytes(os.path.join(release, "SHA256SUMS"), os.path.join(kept, "SHA256SUMS")):
            refuse(f"version {version} is published already, with other files")
        print(f"version {version} is published already, with the same files")
        return carried
    epoch, made = note_dates(version, release, signer.status_lines)
    sums = trust.read_sums(release).sums
    for name in read_packages(top, version):
        pool_package(run, version, name, os.path.join(release, name), tree, sums, epoch)
    keep_release(release, version, tree)
    print(f"release {version}: its packages in the pools")
    return carried.with_release(version, epoch, made)


def _same_bytes(one, other):
    """Whether the two files hold the same bytes, as cmp -s tells."""
    try:
        with open(one, "rb") as first, open(other, "rb") as second:
            return first.read() == second.read()
    except OSError:
        return False


def keep_release(folder, version, tree):
    """Puts the signed list and record of the version from the proven folder into the tree."""
    kept = os.path.join(tree, "releases", version)
    os.makedirs(kept, exist_ok=True)
    for name in ("SHA256SUMS", "SHA256SUMS.asc", f"liikuja-{version}.buildinfo"):
        with open(os.path.join(folder, name), "rb") as source, open(os.path.join(kept, name), "wb") as dest:
            dest.write(source.read())
    for name in os.listdir(kept):
        if not name.startswith("."):
            os.chmod(os.path.join(kept, name), 0o644)


def newest_dates(carried):
    """The newest of the published releases' SOURCE_DATE_EPOCH and signature
    times, as (epoch, signed_at), for the tree's dates; 0 where there is none."""
    return max(carried.release_epochs.values(), default=0), max(carried.signature_times.values(), default=0)


def list_names(run, folder):
    """The names in the folder, or a refusal where it does not answer."""
    status, out = intake.limited(run, intake.ANSWER_LIMIT,
                                 ["find", folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\0"])
    if status:
        refuse(f"the folder {shown(folder)} {intake.failed_for(status, intake.ANSWER_LIMIT)}")
    return [os.fsdecode(name) for name in out.split(b"\0")[:-1]]


def expect_own_entries(repository, names):
    """Refuses unless the repositories' folder holds at its top (names) only
    what publish makes: the new tree replaces it whole, and anything else would
    be lost with it."""
    for name in names:
        if name not in TREE_ENTRIES:
            refuse(f"{shown(repository)} holds {shown(name)},",
                   "which release/publish does not make, and the new tree replacing the folder would lose it: move it",
                   "elsewhere, or name another folder")


def carry_over(run, top, repository, keyring, work, tree, told):
    """Proves each release that the repositories' folder holds, by the keyring,
    which told tells, in the folder work, and puts it into the tree, every
    package from the old pools checked against its release's signed list."""
    carried = Carried()
    names = list_names(run, repository)
    releases = f"{repository}/releases"
    # Replacing a folder of other files would lose them: it takes a new or empty one, or one it made.
    if not os.path.isdir(releases) or os.path.islink(releases):
        if names:
            refuse(f"{shown(repository)} holds no published",
                   "releases (releases/), but other files: name a new or empty folder, or one that release/publish",
                   "made")
        return carried
    expect_own_entries(repository, names)
    expect_own_pools(repository)
    versions = sorted(list_names(run, releases), key=os.fsencode)
    for number, version in enumerate(versions, 1):
        if not re.fullmatch(_VERSION, version):
            refuse(f"{shown(releases + '/' + version)} is no published release:",
                   "releases/ holds a folder for each version, named by it, and nothing else")
        epoch, made = carry_release(run, top, repository, version, keyring, os.path.join(work, f"old-{number}"),
                                    tree, told)
        carried = carried.with_release(version, epoch, made)
    expect_carried(repository, tree)
    return carried


def expect_own_pools(repository):
    """Refuses where a folder on the way to a pool of the repositories' folder
    is a link, through which the packages would come from elsewhere."""
    for pool in (DEB_POOL, RPM_POOL):
        path = repository
        for segment in pool.split("/"):
            path += "/" + segment
            if os.path.islink(path):
                refuse(f"{shown(path)} is a link, not a folder of the tree's own: make it",
                       "the folder of the packages it names, or publish into a new folder")


def pooled_files(tree):
    """The paths, from the tree, of what its pools hold but folders, in the order of their bytes."""
    found = []
    for pool in (DEB_POOL, RPM_POOL):
        if os.path.isdir(os.path.join(tree, pool)):
            found.extend(_not_folders(tree, pool))
    return sorted(found, key=os.fsencode)


def _not_folders(tree, path):
    """What the folder holds but folders, at any depth, no link followed, as find ! -type d lists it."""
    try:
        entries = list(os.scandir(os.path.join(tree, path)))
    except OSError:
        return
    for entry in entries:
        inner = f"{path}/{entry.name}"
        try:
            folder = entry.is_dir(follow_symlinks=False)
        except OSError:
            folder = False
        if folder:
            yield from _not_folders(tree, inner)
        else:
            yield inner


def expect_carried(repository, tree):
    """Refuses where the pools of the repositories' folder hold what the new
    tree has not carried over, which replacing would lose: a package of a
    version without its releases/<version>/, or one that no release lists."""
    carried = set(pooled_files(tree))
    lost = [path for path in pooled_files(repository) if path not in carried]
    if not lost:
        return
    path = lost[0]
    named = re.match(rf"liikuja[_-]({_VERSION})-", path.rsplit("/", 1)[-1])
    version = named.group(1) if named else ""
    if version and not os.path.isdir(os.path.join(repository, "releases", version)):
        refuse(f"{shown(repository + '/' + path)} is of version {version},",
               f"but the folder has no releases/{version}/, its signed list, and the new tree would lose it: put that",
               "release's folder back, or remove its packages")
    refuse(f"{shown(repository + '/' + path)} is in no published release's SHA256SUMS as a package of",
           "release/targets, and the new tree would lose it: remove it, or put back the release that lists it")


def carry_release(run, top, repository, version, keyring, folder, tree, told):
    """Proves the release of the version in the repositories' folder by the
    keyring, which told tells, in the new folder, and puts it into the tree;
    returns its (epoch, made)."""
    kept = f"{repository}/releases/{version}"
    print(f"release {version}, published before: its list's signature and every package to prove")
    entries = intake.private_copy(run, kept, folder)
    record_name = f"liikuja-{version}.buildinfo"
    if sorted((entry.name for entry in entries), key=os.fsencode) != ["SHA256SUMS", "SHA256SUMS.asc", record_name]:
        refuse(f"{shown(kept)} holds other files than SHA256SUMS, its signature and {record_name}")
    with _quiet():
        signature = trust.check_signature(run, folder, keyring, folder + ".signature", told or None)
    sums = trust.read_sums(folder).sums
    if trust.file_sum(os.path.join(folder, record_name)) != sums.get(record_name, ""):
        refuse(f"{shown(kept + '/' + record_name)} does not match its checksum in its SHA256SUMS")
    epoch, made = note_dates(version, folder, signature.status_lines)
    # Only those it has of today's targets: an older release lacks a target added since.
    for name in read_packages(top, version):
        if sums.get(name):
            pool_package(run, version, name, f"{repository}/{pool_of(name)}/{name}", tree, sums, epoch)
    keep_release(folder, version, tree)
    return epoch, made


def _quiet():
    """Standard output dropped, as the shell's >/dev/null drops the line that
    check_signature prints of a release published before."""
    return contextlib.redirect_stdout(io.StringIO())
