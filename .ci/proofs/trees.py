"""The apt and rpm trees that release/publish makes of the two releases, as
the maintainer, made once a run: the first release's, the second's added to
it, the first's again from empty folders, those that the package managers
must refuse, and the background proof that apt, dnf and zypper take them as
their users would (prove_repositories.py). A plugin of conftest.py, so that
every proof's module sees its fixtures."""

import dataclasses
import os
import shutil
import subprocess
import sys
import time

import pytest

from background import Background
from releases import Release

# Where the trees are made, and the path that their URL names, where the
# proof of the package managers serves them.
TREES = "/tmp/liikuja-trees"
SERVED = "/srv/liikuja"
URL = f"file://{SERVED}"
PROOFS = os.path.dirname(os.path.abspath(__file__))


@dataclasses.dataclass(frozen=True)
class Trees:
    """The trees, each a folder of TREES: `first` (the first release's),
    `second` (the second added to it), `again` (the first's again, from empty
    folders), `other_key` (second, its indexes signed by another key),
    `served_key` (other_key, serving that key as its own), `changed_package`
    (first, a byte of each package changed) and `expired` (the first's, three
    days back, valid for one day, at `expired_at`)."""

    folder: str
    first_release: Release
    second_release: Release
    expired_at: int
    again: tuple = ("again", "again, elsewhere [x]")

    def tree(self, name):
        return os.path.join(self.folder, name)

    first = property(lambda self: self.tree("first"))
    second = property(lambda self: self.tree("second"))
    other_key = property(lambda self: self.tree("other-key"))
    served_key = property(lambda self: self.tree("served-key"))
    changed_package = property(lambda self: self.tree("changed-package"))
    expired = property(lambda self: self.tree("expired"))


def publish(maintainer, checkout, *arguments, at=None):
    """release/publish of the checkout, as the maintainer, for the URL of
    SERVED, with the arguments; at the time `at` where given."""
    env = {"SOURCE_DATE_EPOCH": str(at)} if at is not None else None
    return maintainer.run([f"{checkout}/release/publish", "--url", URL, *arguments], env=env)


def published_into(maintainer, checkout, dist, folder, *options, at=None):
    done = publish(maintainer, checkout, *options, dist, folder, at=at)
    assert done.returncode == 0, f"release/publish fails on {dist}:\n{done.stderr}"


def copy_tree(source, dest):
    """A copy as cp -a makes it: the owners, modes and times kept."""
    subprocess.run(["cp", "-a", "--", source, dest], check=True)


def changed_byte(path):
    """Flips a bit of the byte in the middle of the file."""
    with open(path, "r+b") as data:
        offset = os.fstat(data.fileno()).st_size // 2
        data.seek(offset)
        byte = data.read(1)[0]
        data.seek(offset)
        data.write(bytes([byte ^ 1]))


def packages(tree):
    """The paths of the tree's pooled packages, relative to it, sorted."""
    found = []
    for pool in ("apt/pool", "rpm/packages"):
        for folder, _, names in os.walk(os.path.join(tree, pool)):
            found += [os.path.relpath(os.path.join(folder, name), tree) for name in names]
    return sorted(found)


def check_added(before, after, version):
    """Fails unless the tree `after` holds every package of the tree `before`
    as it was, and as many again of the version."""
    kept = packages(before)
    for package in kept:
        with open(os.path.join(before, package), "rb") as old:
            try:
                with open(os.path.join(after, package), "rb") as new:
                    same = old.read() == new.read()
            except FileNotFoundError:
                same = False
        assert same, f"publishing the next release changes or drops {package}"
    added = [name for name in packages(after)
             if os.path.basename(name).startswith((f"liikuja_{version}-", f"liikuja-{version}-"))]
    assert len(added) == len(kept), f"publishing release {version} adds {len(added)} packages, not {len(kept)}"
    print(f"publishing {version} keeps the {len(kept)} packages published and adds as many of its own")


def rfc2822(epoch):
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))


def expect_dated(tree, epoch, days, what):
    """Fails unless the tree is dated `epoch` in its Release and InRelease and
    as the revision of repomd.xml, and valid until `days` days later, or for
    ever where days is None; then says so of `what`."""
    want = [f"Date: {rfc2822(epoch)}"]
    if days is not None:
        want.append(f"Valid-Until: {rfc2822(epoch + days * 86400)}")
    for name in ("Release", "InRelease"):
        with open(os.path.join(tree, "apt/dists/stable", name)) as index:
            dates = [line.rstrip("\n") for line in index if line.startswith(("Date: ", "Valid-Until: "))]
        assert dates == want, f"{what}: {name} is not dated {', '.join(want)}: {', '.join(dates)}"
    with open(os.path.join(tree, "rpm/repodata/repomd.xml")) as repomd:
        assert f"<revision>{epoch}</revision>" in repomd.read(), f"{what}: repomd.xml is not of the revision {epoch}"
    valid = "for ever" if days is None else f"for {days} day(s)"
    print(f"{what}: dated {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(epoch))}, valid {valid}")


def refused_trees(trees, maintainer, keys):
    """Beside first and second: other-key, the second with its indexes signed
    by another key; served-key, as a hostile mirror would serve it, the same
    with that key as its liikuja.asc and as the repomd.xml.key that zypper
    looks for; changed-package, the first with a byte of every package changed."""
    copy_tree(trees.second, trees.other_key)
    script = ('cd "$1" && gpg --batch --yes --clearsign --output InRelease Release && '
              'gpg --batch --yes --armor --detach-sign --output Release.gpg Release && cd "$2" && '
              'gpg --batch --yes --armor --detach-sign --output repomd.xml.asc repomd.xml')
    done = maintainer.run(["sh", "-c", script, "sh", f"{trees.other_key}/apt/dists/stable",
                           f"{trees.other_key}/rpm/repodata"], env={"GNUPGHOME": keys.home("other")})
    assert done.returncode == 0, f"the other key cannot sign the tree other-key:\n{done.stderr}"
    copy_tree(trees.other_key, trees.served_key)
    keys.export("other", f"{trees.served_key}/liikuja.asc")
    shutil.copyfile(f"{trees.served_key}/liikuja.asc", f"{trees.served_key}/rpm/repodata/repomd.xml.key")
    copy_tree(trees.first, trees.changed_package)
    for folder, _, names in os.walk(trees.changed_package):
        for name in names:
            if name.endswith((".deb", ".rpm")):
                changed_byte(os.path.join(folder, name))


@pytest.fixture(scope="session")
def trees_made(request, first_release, checkout, maintainer, keys):
    """Once the second release is made: the first published into an empty
    folder, then the second into it, each tree kept; the first again into
    two more empty folders; the trees to refuse, and the expired one; all
    readable by every account, as the package managers' own read them."""
    # make-release leaves the signing key's gpg-agent, which usermod, before the second release starts, finds running.
    keys.stop_agents()
    second_release = request.getfixturevalue("second_release")
    shutil.rmtree(TREES, ignore_errors=True)
    os.mkdir(TREES, 0o755)
    shutil.chown(TREES, maintainer.name)
    trees = Trees(TREES, first_release, second_release, expired_at=int(maintainer.epoch) - 3 * 86400)
    folder = trees.tree("published")
    published_into(maintainer, checkout, first_release.dist, folder)
    copy_tree(folder, trees.first)
    published_into(maintainer, checkout, second_release.dist, folder)
    copy_tree(folder, trees.second)
    for again in trees.again:
        published_into(maintainer, checkout, first_release.dist, trees.tree(again))
    refused_trees(trees, maintainer, keys)
    published_into(maintainer, checkout, first_release.dist, trees.expired, "--valid-for", "1", at=trees.expired_at)
    subprocess.run(["chmod", "-R", "a+rX", TREES], check=True)
    keys.stop_agents()
    yield trees
    shutil.rmtree(TREES, ignore_errors=True)


@pytest.fixture(scope="session")
def repositories_proof(trees_made, top):
    """apt, dnf and zypper taking the trees, proven by root, as their
    confinement needs, in the background (prove_repositories.py); the
    test that needs its end waits for it."""
    # Where dnf's and zypper's confined systems have the key that the users install, on /etc, which they have read-only.
    os.makedirs("/etc/pki/rpm-gpg", exist_ok=True)
    log = "/tmp/liikuja-trees.log"
    env = {"HOME": "/root", "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PYTHONDONTWRITEBYTECODE": "1",
           "LIIKUJA_SERVED": SERVED, "LIIKUJA_TREES": trees_made.folder,
           "LIIKUJA_FIRST": trees_made.first_release.version, "LIIKUJA_SECOND": trees_made.second_release.version}
    with open(log, "w") as out:
        child = subprocess.Popen([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "--noconftest", "-v",
                                  "-rA", os.path.join(PROOFS, "prove_repositories.py")],
                                 cwd=top, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 process_group=0)
    started = Background(child, log)
    yield started
    started.stop()
    if os.path.exists(log):
        os.remove(log)


@pytest.fixture(scope="session")
def published(trees_made, repositories_proof):
    """The trees, with their proof by the package managers started beside
    whatever uses them."""
    del repositories_proof
    return trees_made
