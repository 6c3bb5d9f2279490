"""What CI's proofs of the release tools share, made once a run: the
accounts, the maintainer's keys, its checkout at an awkward path, its
subordinate ids, and the two releases. The tools are used only through their
command lines, as their users use them. Run as root, in a throwaway Debian
root, by .ci/run's release stage."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from accounts import Maintainer, ensure_account  # noqa: E402
from background import Background, stopped  # noqa: E402
from intruder import intruder  # noqa: E402,F401
from keys import Keys  # noqa: E402
from releases import Release, next_patch, release_version  # noqa: E402
from trees import published, repositories_proof, trees_made  # noqa: E402,F401

# The proofs make accounts and keys, give subordinate ids and change what
# the system holds: .ci/release.sh names the throwaway root they run in.
THROWAWAY = os.environ.get("LIIKUJA_THROWAWAY_ROOT") == "yes"

TOP = str(pathlib.Path(__file__).resolve().parents[2])
# The maintainer's name and the path of the checkout released from, as
# awkward as a person's and a folder's may be.
MAINTAINER_NAME = "Zoë O'Brien-Łukasiewicz"
CHECKOUT = "/home/maintainer/one checkout; [x] 'q' \"d\""
SECOND_CHECKOUT = "/home/maintainer/next checkout; [x] 'q' \"d\""
KEYS = "/tmp/liikuja-keys"


# The order of the stage, by the start of each test's file and name: what
# runs in the background (the second release, the hostile proof, the proof of
# the repositories) starts early and is waited for late, and the intruder's
# sweep is judged once every run is over. A test that no line names comes
# after those that one does, in its file's order.
STAGE = [
    "test_making.py::test_the_maintainer_makes_a_signed_release",
    "test_making.py::test_the_packages_name_the_maintainer_byte_for_byte",
    "test_making.py::test_make_release_refuses_before_building",
    "test_stops.py::test_a_stopped_run_leaves_what_it_found[make-release",
    "test_namespaces.py::",
    "test_making.py::test_another_user_rebuilds_the_release_from_its_source_archive",
    "test_rebuilding.py::",
    "test_hostile.py::test_a_hostile_release_starts_its_proof",
    "test_verifying.py::test_verify_release_proves_the_genuine_release",
    "test_publishing.py::",
    "test_trees.py::test_the_first_release_published_again",
    "test_trees.py::test_publishing_the_second_release",
    "test_trees.py::test_the_first_release_published_three_days_back",
    "test_verifying.py::",
    "test_unready.py::",
    "test_hostile.py::",
    "test_trees.py::",
    "test_stops.py::",
    "test_intruder.py::",
]


def stage_rank(name):
    for rank, start in enumerate(STAGE):
        if name.startswith(start):
            return rank
    return len(STAGE)


def pytest_collection_modifyitems(items):
    """The proofs in the order of the stage, in their places among any other
    suite's collected beside them; skipped, saying where they run, outside
    the throwaway root."""
    here = pathlib.Path(__file__).resolve().parent
    places = [index for index, item in enumerate(items) if item.path.resolve().parent == here]
    proofs = sorted((items[index] for index in places), key=lambda item: stage_rank(f"{item.path.name}::{item.name}"))
    skip = pytest.mark.skip(reason="CI's proofs run in its throwaway root alone: .ci/run debian13-release")
    for index, proof in zip(places, proofs):
        if not THROWAWAY:
            proof.add_marker(skip)
        items[index] = proof


@pytest.fixture(scope="session")
def top():
    """The checkout that CI runs from."""
    return TOP


@pytest.fixture(scope="session")
def maintainer():
    account = ensure_account("maintainer")
    return Maintainer(account, MAINTAINER_NAME, os.environ["DEBEMAIL"], os.environ["SOURCE_DATE_EPOCH"],
                      gnupghome=f"{KEYS}/signing")


@pytest.fixture(scope="session")
def rebuilder():
    return ensure_account("rebuilder")


@pytest.fixture(scope="session")
def keys(maintainer):
    """The maintainer's keys, made for this run with no passphrase: the one
    that signs, whose public key is signing.asc beside them, and another."""
    shutil.rmtree(KEYS, ignore_errors=True)
    os.makedirs(KEYS)
    shutil.chown(KEYS, maintainer.name)
    made = Keys(KEYS, maintainer)
    made.make("signing")
    made.make("other")
    made.export("signing", f"{KEYS}/signing.asc")
    listed = maintainer.run(["gpg", "--with-colons", "--list-keys"]).stdout
    uids = [line.split(":")[9] for line in listed.splitlines() if line.startswith("uid:")]
    # The user id as the packages name the maintainer, byte for byte.
    assert uids == [f"{MAINTAINER_NAME} <{maintainer.email}>"], f"the signing key is made for {uids}"
    yield made
    made.remove()


@pytest.fixture(scope="session")
def checkout(top, maintainer):
    """A clone of this checkout, the maintainer's, at a path with a space, a
    ";", a "[" and quotes."""
    shutil.rmtree(CHECKOUT, ignore_errors=True)
    subprocess.run(["git", "clone", "--quiet", top, CHECKOUT], check=True)
    subprocess.run(["chown", "-R", f"{maintainer.name}:", CHECKOUT], check=True)
    return CHECKOUT


@pytest.fixture(scope="session")
def first_release(checkout, maintainer, keys):
    """The release made by release/make-release as the maintainer, signed
    with the run's key."""
    made = maintainer.run([f"{checkout}/release/make-release"], stdout=None, stderr=None)
    assert made.returncode == 0, "release/make-release fails"
    dist = f"{checkout}/dist"
    return Release(dist, release_version(dist))


@pytest.fixture(scope="session")
def subordinate_ids(maintainer, keys):
    """The first of a range of subordinate ids of this run's own, the
    maintainer's alone, for release/verify-release's sandboxes; usermod
    changes no account that runs a process, as a gpg-agent of its keys."""
    keys.stop_agents()
    first = 65536 * (16 + int.from_bytes(os.urandom(2), "big") % 16384)
    subprocess.run(["usermod", "--del-subuids", "1-4294967294", "--del-subgids", "1-4294967294",
                    "--add-subuids", f"{first}-{first + 65535}", "--add-subgids", f"{first}-{first + 65535}",
                    maintainer.name], check=True)
    return first


def pytest_configure(config):
    del config
    if not THROWAWAY:
        return
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stopped)


@pytest.fixture(scope="session")
def second_release_started(first_release, checkout, maintainer, subordinate_ids):
    """The next patch version, made in the background by release/make-release
    as the maintainer from a clone whose one commit changes its version and
    changelog alone, a minute after the first release's time, at that time."""
    del subordinate_ids  # given before it starts: usermod changes no account that runs a process
    first = first_release.version
    second = next_patch(first)
    epoch = int(maintainer.epoch) + 60
    shutil.rmtree(SECOND_CHECKOUT, ignore_errors=True)
    assert maintainer.account.run(["git", "clone", "--quiet", checkout, SECOND_CHECKOUT]).returncode == 0
    day = subprocess.run(["date", "-u", "-d", f"@{epoch}", "+%F"], capture_output=True, text=True).stdout.strip()
    script = r'''cd "$1" &&
        sed -i "0,/^  VERSION $2\$/s//  VERSION $3/" CMakeLists.txt && grep -q "^  VERSION $3\$" CMakeLists.txt &&
        sed -i "0,/^## /s//## $3 - $4\n\n- The same program as $2: a release that CI makes to prove that an\n  upgrade reaches the users of the package repositories.\n\n&/" CHANGELOG.md &&
        git -c user.name="$5" -c user.email="$6" commit --quiet --all --message "Release $3"'''
    done = maintainer.account.run(["sh", "-c", script, "sh", SECOND_CHECKOUT, first, second, day,
                                   maintainer.full_name, maintainer.email],
                                  env={"GIT_AUTHOR_DATE": f"@{epoch} +0000", "GIT_COMMITTER_DATE": f"@{epoch} +0000"})
    assert done.returncode == 0, done.stderr
    changed = maintainer.account.run(["git", "-C", SECOND_CHECKOUT, "diff", "--name-only", "HEAD~", "HEAD"]).stdout
    assert changed.split() == ["CHANGELOG.md", "CMakeLists.txt"], "the second release changes more than its version"
    log = "/tmp/liikuja-second.log"
    with open(log, "w") as out:
        child = maintainer.start([f"{SECOND_CHECKOUT}/release/make-release"], env={"SOURCE_DATE_EPOCH": None},
                                 stdout=out, stderr=subprocess.STDOUT)
    started = Background(child, log)
    yield started
    started.stop()
    shutil.rmtree(SECOND_CHECKOUT, ignore_errors=True)


@pytest.fixture(scope="session")
def second_release(second_release_started, first_release):
    status, output = second_release_started.wait()
    assert status == 0, f"release/make-release fails the second release:\n{output}"
    dist = f"{SECOND_CHECKOUT}/dist"
    made = Release(dist, release_version(dist))
    assert made.version == next_patch(first_release.version), "the second release is not of the next patch version"
    return made
