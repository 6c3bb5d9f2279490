"""The indexes and files of the repositories' tree that release/publish makes
from its pools, each signed with the maintainer's key. Every date in the tree
is the publish's epoch, or, for the signatures, signed_at (dates.py), and the
pools' files carry their releases' own."""

import dataclasses
import glob
import gzip
import os
import re
import subprocess

from . import intake, tables, trust
from .lifecycle import refuse
from .pools import DEB_POOL, RPM_POOL
from .words import rfc2822

_FINGERPRINT = re.compile("[0-9A-F]{40,}")
_RELEASE = "APT::FTPArchive::Release"


@dataclasses.dataclass(frozen=True)
class Key:
    """The key that signs the repositories, as its trial signature shows it."""

    signing: str  # the key that made the trial, which signs every index
    fingerprint: str  # its primary key's
    sender: str  # the user ID that the trial names as its signer's, or ""


def _said(path):
    """What the file holds, as $(cat ...) gives it: "" where it cannot be read."""
    try:
        with open(path, "rb") as file:
            return os.fsdecode(file.read().replace(b"\0", b"")).rstrip("\n")
    except OSError:
        return ""


def architectures(top, column):
    """The Debian or rpm architectures, the column of release/targets, in the table's order."""
    return [value for value in (getattr(target, column) for target in tables.targets(top)) if value != "-"]


def own_agent(run):
    """Has an agent that gpg starts for this run end with it: one that the
    maintainer had stays. gpg-connect-agent succeeds either way: only an
    agent gives its pid."""
    try:
        said = run.output(["gpg-connect-agent", "--no-autostart", "getinfo pid", "/bye"],
                          check=False, stderr=subprocess.DEVNULL)
    except OSError:
        said = ""
    if not said.startswith("D "):
        run.call_at_exit(lambda: stop_agent(run))


def stop_agent(run):
    run.call(["gpgconf", "--kill", "gpg-agent"], check=False, stderr=subprocess.DEVNULL)


def trial_key(status):
    """The signing key, the primary key's fingerprint and the signer's user ID
    that gpg's status lines of a trial's check give, split as the shell's
    read -a splits them."""
    uid = ""
    for line in status.splitlines():
        fields = line.split()
        if len(fields) > 1 and fields[1] == "NEWSIG":
            uid = fields[2] if len(fields) > 2 else ""
        elif len(fields) > 1 and fields[1] == "VALIDSIG":
            named = " ".join((fields[2] if len(fields) > 2 else "", fields[11] if len(fields) > 11 else "", uid))
            named = named.split() + ["", "", ""]
            return named[0], named[1], named[2]
    return "", "", ""


def signing_key(run, exported, work, log):
    """The Key that signs for the maintainer, as make-release's sign chooses it,
    with its public key exported, minimal, into the file `exported`; the new
    folder work/trial holds the trial, and gpg's messages go to the file log."""
    trial = f"{work}/trial"
    own_agent(run)
    os.mkdir(trial, 0o700)
    with open(f"{trial}/text", "w") as text:
        text.write("a trial of the key that signs the repositories\n")
    trust.sign_trial(run, f"{trial}/text", f"{trial}/text.asc", trial)
    # A check that fails is told below, with gpg's own words.
    with open(log, "ab") as messages:
        status = run.output(["gpg", "--batch", "--status-fd", "1", "--verify", f"{trial}/text.asc", f"{trial}/text"],
                            check=False, stderr=messages, errors="surrogateescape")
    signing, fingerprint, sender = trial_key(status)
    if not (_FINGERPRINT.fullmatch(signing) and _FINGERPRINT.fullmatch(fingerprint)):
        refuse(f"gpg cannot check its own trial signature: {_said(log)}")
    with open(exported, "wb") as out, open(log, "ab") as messages:
        status = run.call(["gpg", "--batch", "--armor", "--export-options", "export-minimal", "--export", "--",
                           fingerprint], check=False, stdout=out, stderr=messages)
    if status or not os.path.getsize(exported):
        refuse(f"gpg cannot export the public key {fingerprint}: {_said(log)}")
    return Key(signing, fingerprint, sender)


def sign_as_released(run, key, signed_at, log, *options):
    """Signs with the key of the trial, exactly that one ("!"), lest a key
    chosen anew by name be another, naming the signer as the trial does, as at
    the time signed_at, which the key had: gpg refuses to sign before a key
    was made, which may be later than SOURCE_DATE_EPOCH."""
    sender = ("--sender", key.sender) if key.sender else ()
    with open(log, "ab") as messages:
        status = trust.sign_as(run, f"{key.signing}!", *sender, "--faked-system-time", f"{signed_at}!", *options,
                               check=False, stderr=messages)
    if status:
        refuse(f"gpg cannot sign: {_said(log)}")


def make_apt(run, top, tree, work, dates, key, log):
    """Makes the apt repository of the pool in the tree: one Packages index an
    architecture, and their Release, signed inline and apart. apt-ftparchive
    reads apt's settings, which could change what it writes: it reads none of
    this host's, only the file in the folder work that sends it to none."""
    apt, dists = f"{tree}/apt", f"{tree}/apt/dists/stable"
    with open(f"{work}/apt.conf", "w") as conf:
        conf.write('Dir::Etc::main "/dev/null";\nDir::Etc::parts "/dev/null";\n')
    env = dict(os.environ, APT_CONFIG=f"{work}/apt.conf")
    archs = architectures(top, "debian")
    for arch in archs:
        binary = f"{dists}/main/binary-{arch}"
        os.makedirs(binary, exist_ok=True)
        with open(f"{binary}/Packages", "wb") as out:
            status = run.call(["apt-ftparchive", "--arch", arch, "packages", "pool/main"], check=False,
                              cwd=apt, stdout=out, env=env)
        if status:
            refuse(f"apt-ftparchive cannot index the packages for {arch}")
        with open(f"{binary}/Packages", "rb") as packages, open(f"{binary}/Packages.gz", "wb") as out:
            run.call(["gzip", "-9n"], stdin=packages, stdout=out, env=env)
    fields = [("Origin", "liikuja"), ("Label", "liikuja"), ("Suite", "stable"), ("Codename", "stable"),
              ("Architectures", " ".join(archs)), ("Components", "main"), ("Date", rfc2822(dates.epoch))]
    options = [word for name, value in fields for word in ("-o", f"{_RELEASE}::{name}={value}")]
    options += [*dates.valid_until, "-o", f"{_RELEASE}::Description=liikuja, as its releases hold it"]
    with open(f"{tree}/Release", "wb") as out:
        status = run.call(["apt-ftparchive", *options, "release", dists], check=False, stdout=out, env=env)
    if status:
        refuse("apt-ftparchive cannot write the Release index")
    os.rename(f"{tree}/Release", f"{dists}/Release")
    sign_as_released(run, key, dates.signed_at, log, "--clearsign", "--output", f"{dists}/InRelease",
                     f"{dists}/Release")
    sign_as_released(run, key, dates.signed_at, log, "--detach-sign", "--output", f"{dists}/Release.gpg",
                     f"{dists}/Release")


def make_rpm(run, tree, dates, key, log):
    """Makes the rpm repository of the pool in the tree, its repomd.xml signed
    apart. One worker reads the packages, and the indexes are gzipped, which
    createrepo_c 0.17 and 1.x both write the same way every time."""
    with open(log, "ab") as messages:
        status = run.call(["createrepo_c", "--quiet", "--revision", str(dates.epoch), "--set-timestamp-to-revision",
                           "--no-database", "--workers", "1", "--general-compress-type", "gz", f"{tree}/rpm"],
                          check=False, stdout=messages, stderr=subprocess.STDOUT)
    if status:
        refuse("createrepo_c cannot index the rpm packages:", _said(log))
    repodata = f"{tree}/rpm/repodata"
    sign_as_released(run, key, dates.signed_at, log, "--detach-sign", "--output", f"{repodata}/repomd.xml.asc",
                     f"{repodata}/repomd.xml")


def sources_file(url, key):
    """The bytes of liikuja.sources for the URL and the armored key: deb822
    continues a field on lines that begin with a space, and holds a blank line
    as " ."."""
    lines = key.split(b"\n")
    last = lines.pop()
    continued = b"".join(b" " + (line or b".") + b"\n" for line in lines)
    if last:
        continued += b" " + last
    head = f"Types: deb\nURIs: {url}/apt/\nSuites: stable\nComponents: main\nSigned-By:\n"
    return os.fsencode(head) + continued


def repo_file(url):
    """The bytes of liikuja.repo for the URL. The rpm packages are not signed
    themselves: rpmsign would change their bytes, which the rebuild compares;
    repomd.xml, which is, holds their checksums. The key is the user's own
    copy: dnf imports, without a question under -y, whatever key its gpgkey
    names, which a mirror could replace at its URL."""
    lines = ["[liikuja]", "name=liikuja", f"baseurl={url}/rpm/", "enabled=1", "repo_gpgcheck=1", "gpgcheck=0",
             "gpgkey=file:///etc/pki/rpm-gpg/liikuja.asc"]
    return os.fsencode("".join(line + "\n" for line in lines))


def make_user_files(tree, url):
    """Writes the files that a user installs into the tree, for the
    repositories served at the URL, with the public key in the tree's
    liikuja.asc, which dnf's and zypper's users install as
    /etc/pki/rpm-gpg/liikuja.asc."""
    with open(f"{tree}/liikuja.asc", "rb") as key:
        sources = sources_file(url, key.read())
    with open(f"{tree}/liikuja.sources", "wb") as out:
        out.write(sources)
    with open(f"{tree}/liikuja.repo", "wb") as out:
        out.write(repo_file(url))


def expect_signed(run, tree, signature, signed, folder):
    """Refuses unless gpgv finds the signature (a path in the tree) of the file
    signed (one too, or "" for an inline one) good by the keyring of the
    folder, which then holds its messages."""
    files = [f"{tree}/{signature}"] + ([f"{tree}/{signed}"] if signed else [])
    with open(f"{folder}/gpgv.log", "wb") as log:
        status, statuses = intake.limited(
            run, trust.GPGV_LIMIT, ["gpgv", "--keyring", f"{folder}/keyring.gpg", "--status-fd", "1", *files],
            stdin=subprocess.DEVNULL, stderr=log,
        )
    with open(f"{folder}/status", "wb") as out:
        out.write(statuses)
    if status or not re.search(rb"^\[GNUPG:\] VALIDSIG ", statuses, re.M):
        refuse(f"{signature} is no good signature: {_said(f'{folder}/gpgv.log')}")


def packages_problem(arch, packages, pooled):
    """What is wrong where the Packages index (its bytes) of the architecture
    does not list exactly the pool's packages of it (their names, sorted as
    bytes), in that order, or None."""
    start = b"Filename: pool/main/l/liikuja/"
    # As $(...) gives each list: its lines, without the newlines that end it.
    listed = "\n".join(os.fsdecode(line[len(start):]) for line in packages.split(b"\n")
                       if line.startswith(start)).rstrip("\n")
    pooled = "\n".join(pooled).rstrip("\n")
    if listed and listed == pooled:
        return None
    return f"the Packages index for {arch} lists {listed.replace(chr(10), ' ')}, not {pooled.replace(chr(10), ' ')}"


def pool_names(folder, pattern_end):
    """The names, at any depth below the folder, that end so, sorted as bytes,
    as find -name lists them, folders too, no link followed."""
    found = []
    for _, folders, files in os.walk(folder):
        found.extend(name for name in folders + files if name.endswith(pattern_end))
    return sorted(found, key=os.fsencode)


def lists_packages(primary, count):
    """Whether the rpm index's primary.xml (its bytes) says it lists count packages."""
    return re.search(rb'<metadata .* packages="%d">' % count, primary) is not None


def check_tree(run, top, tree, folder):
    """Refuses unless the tree is whole, with the new folder for gpg's files:
    every signature good by the tree's key, and each index naming every
    package of its pool."""
    os.mkdir(folder, 0o700)
    trust.import_keyring(run, f"{tree}/liikuja.asc", folder)
    expect_signed(run, tree, "apt/dists/stable/InRelease", "", folder)
    expect_signed(run, tree, "apt/dists/stable/Release.gpg", "apt/dists/stable/Release", folder)
    expect_signed(run, tree, "rpm/repodata/repomd.xml.asc", "rpm/repodata/repomd.xml", folder)
    for arch in architectures(top, "debian"):
        with open(f"{tree}/apt/dists/stable/main/binary-{arch}/Packages", "rb") as packages:
            problem = packages_problem(arch, packages.read(), pool_names(f"{tree}/{DEB_POOL}", f"_{arch}.deb"))
        if problem:
            refuse(problem)
    pooled = len(pool_names(f"{tree}/{RPM_POOL}", ".rpm"))
    primary = b""
    for path in sorted(glob.glob(f"{glob.escape(tree)}/rpm/repodata/*-primary.xml.gz")):
        with gzip.open(path) as index:
            primary += index.read()
    if not lists_packages(primary, pooled):
        refuse(f"the rpm index does not list the {pooled} packages of its pool")
