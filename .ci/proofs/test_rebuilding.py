"""release/rebuild-release refuses, before it builds anything, a release that
it cannot trust: one whose source archive brings the key that signed it, and
one whose record is forged."""

import glob
import hashlib
import os
import re
import shutil
import subprocess

import pytest

from releases import copy_release, named_file, resum

OWN = "/tmp/liikuja-own-key"
FORGED = "/tmp/liikuja-forged"
# What the forged record's name would make, were rpm to expand its macro.
FORGED_RAN = "/tmp/liikuja-forged-ran"


def release_folders():
    """The folders of releases begun in /tmp, where the rebuilder's go."""
    return set(glob.glob("/tmp/liikuja-release.*"))


@pytest.fixture(scope="module")
def own_key_release(first_release, keys, rebuilder):
    """A copy of the release signed by another key, whose source archive's
    KEYS holds that key too; the unpacked tree of that archive, the
    rebuilder's."""
    shutil.rmtree(OWN, ignore_errors=True)
    os.makedirs(f"{OWN}/tree")
    release = copy_release(first_release.dist, f"{OWN}/release")
    archive = named_file(release, "liikuja-*.buildinfo").removesuffix(".buildinfo") + ".tar.gz"
    subprocess.run(["tar", "-xzf", archive, "-C", f"{OWN}/tree"], check=True)
    tree = named_file(f"{OWN}/tree", "liikuja-*")
    with open(f"{tree}/KEYS", "a") as listed:
        listed.write(keys.export("other"))
    subprocess.run(["tar", "-czf", archive, "-C", f"{OWN}/tree", os.path.basename(tree)], check=True)
    subprocess.run(["chmod", "-R", "a+rwX", OWN], check=True)
    subprocess.run(["chown", "-R", f"{rebuilder.name}:", f"{OWN}/tree"], check=True)
    resum(release, keys, key="other")
    yield release, tree
    shutil.rmtree(OWN, ignore_errors=True)


# Each keyring the rebuild is given, and what its refusal must say.
OWN_KEY_CASES = [
    pytest.param(None, "--keyring FILE", id="without-a-keyring"),
    pytest.param("KEYS", "is the KEYS of this source archive", id="with-the-archives-own-KEYS-as-the-keyring"),
    pytest.param("signing.asc", "no key of the keyring made it", id="with-the-key-that-signs-releases"),
]


def case_name(request):
    """The row's id, as the sentence it reads as."""
    return request.node.name[len(request.node.originalname) + 1:-1].replace("-", " ")


@pytest.mark.parametrize("keyring, expected", OWN_KEY_CASES)
def test_rebuild_release_refuses_a_release_whose_sources_bring_its_key(keyring, expected, request, own_key_release,
                                                                      keys, rebuilder):
    release, tree = own_key_release
    given = {None: [], "KEYS": ["--keyring", f"{tree}/KEYS"],
             "signing.asc": ["--keyring", f"{keys.folder}/signing.asc"]}[keyring]
    told = case_name(request)
    before = release_folders()
    done = rebuilder.run([f"{tree}/release/rebuild-release", *given, release], stderr=subprocess.STDOUT)
    assert done.returncode != 0, f"release/rebuild-release, {told}, takes a release that brings its own key"
    assert expected in done.stdout, f"release/rebuild-release, {told}, does not say {expected}, but: {done.stdout}"
    started = release_folders() - before
    assert not started, f"the rebuild refused {told} started a release: {sorted(started)}"
    print(f"{told}: refused: {done.stdout.splitlines()[0]}")


@pytest.fixture
def forged_release(first_release):
    """A copy of the release whose record names another maintainer, a name
    that rpm would expand, with SHA256SUMS made to match but not signed anew."""
    shutil.rmtree(FORGED, ignore_errors=True)
    if os.path.exists(FORGED_RAN):
        os.remove(FORGED_RAN)
    shutil.copytree(first_release.dist, FORGED)
    record = named_file(FORGED, "liikuja-*.buildinfo")
    with open(record, encoding="utf-8", errors="surrogateescape") as text:
        forged, count = re.subn(r"^ DEBFULLNAME=.*$", ' DEBFULLNAME="Ann 100%(touch /tmp/liikuja-forged-ran)"',
                                text.read(), flags=re.MULTILINE)
    assert count == 1, f"the record names DEBFULLNAME {count} times, not once"
    with open(record, "w", encoding="utf-8", errors="surrogateescape") as text:
        text.write(forged)
    with open(f"{FORGED}/SHA256SUMS", "w") as sums:
        for name in sorted(name for name in os.listdir(FORGED) if name.startswith("liikuja")):
            with open(f"{FORGED}/{name}", "rb") as data:
                sums.write(f"{hashlib.file_digest(data, 'sha256').hexdigest()}  {name}\n")
    yield FORGED
    shutil.rmtree(FORGED, ignore_errors=True)


def test_rebuild_release_refuses_a_forged_record(forged_release, top, keys):
    before = release_folders()
    done = subprocess.run([f"{top}/release/rebuild-release", "--keyring", f"{keys.folder}/signing.asc", forged_release],
                          cwd=top, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="surrogateescape")
    assert done.returncode != 0, "release/rebuild-release takes a forged record"
    assert "SHA256SUMS.asc" in done.stdout, f"release/rebuild-release does not name SHA256SUMS.asc, but says: {done.stdout}"
    assert not os.path.exists(FORGED_RAN), "release/rebuild-release ran what the forged record's name holds"
    started = release_folders() - before
    assert not started, f"the refused rebuild started a release: {sorted(started)}"
    print(f"refused: {done.stdout.splitlines()[0]}")
