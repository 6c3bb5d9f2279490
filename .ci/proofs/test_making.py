"""release/make-release as the maintainer makes it: the release, its packages
naming the maintainer byte for byte, the refusals that come before anything
is built, and the rebuild of the release by another user from its source
archive alone, while the next release is made in the background."""

import contextlib
import os
import shutil
import subprocess
import time

import pytest

from releases import named_file

REBUILDER_TMPFS = "/var/tmp/liikuja-tmpfs"
PUBLISHED = "/tmp/liikuja-published"
# Where the maintainer's release is built, as the accounts give it TMPDIR.
MAINTAINER_TMPDIR = "/var/tmp"


def test_the_maintainer_makes_a_signed_release(first_release):
    made = sorted(os.listdir(first_release.dist))
    for name in ("SHA256SUMS", "SHA256SUMS.asc", f"liikuja-{first_release.version}.buildinfo",
                 f"liikuja-{first_release.version}.tar.gz"):
        assert name in made, f"release/make-release made no {name}: dist/ holds {made}"
    print(f"release {first_release.version}: {len(made)} files in {first_release.dist}")


def field(args):
    """What the command prints, as bytes, without the newline that ends it."""
    done = subprocess.run(args, capture_output=True, check=False)
    assert done.returncode == 0, f"{args[0]} cannot read the package: {done.stderr!r}"
    return done.stdout.removesuffix(b"\n")


def test_the_packages_name_the_maintainer_byte_for_byte(first_release, maintainer):
    expected = f"{maintainer.full_name} <{maintainer.email}>".encode()
    deb = field(["dpkg-deb", "--field", named_file(first_release.dist, "liikuja_*_amd64.deb"), "Maintainer"])
    rpm = field(["rpm", "-qp", "--queryformat", "%{PACKAGER}", named_file(first_release.dist, "liikuja-*.x86_64.rpm")])
    assert deb == expected, f"the Debian package's Maintainer is {deb!r}, not {expected!r}"
    assert rpm == expected, f"the rpm package's Packager is {rpm!r}, not {expected!r}"
    print(f"the Debian package's Maintainer and the rpm package's Packager: {expected.decode()}")


# What each refused run changes before it, and puts back however it ends;
# each gives the variables that the run has in place of the maintainer's.
@contextlib.contextmanager
def without_a_key(maintainer, checkout, keys):
    yield {"GNUPGHOME": keys.home("none")}


@contextlib.contextmanager
def tagged_with_another_version(maintainer, checkout, keys):
    assert maintainer.account.run(["git", "-C", checkout, "tag", "v0.0.1"]).returncode == 0, "git cannot tag v0.0.1"
    try:
        yield {}
    finally:
        maintainer.account.run(["git", "-C", checkout, "tag", "--delete", "v0.0.1"], check=True)


def named(name):
    @contextlib.contextmanager
    def debfullname(maintainer, checkout, keys):
        yield {"DEBFULLNAME": name}
    return debfullname


@contextlib.contextmanager
def tmpdir_with_a_space(maintainer, checkout, keys):
    folder = f"{MAINTAINER_TMPDIR}/with a space"
    os.makedirs(folder, exist_ok=True)
    try:
        yield {"TMPDIR": folder}
    finally:
        os.rmdir(folder)


@contextlib.contextmanager
def read_only_dist(maintainer, checkout, keys):
    subprocess.run(["chmod", "a-w", f"{checkout}/dist"], check=True)
    try:
        yield {"TMPDIR": MAINTAINER_TMPDIR}
    finally:
        subprocess.run(["chmod", "u+w", f"{checkout}/dist"], check=True)


@contextlib.contextmanager
def unreleased_on_top(maintainer, checkout, keys):
    done = maintainer.account.run(["sed", "-i", "0,/^## /s//## Unreleased\\n\\n&/", f"{checkout}/CHANGELOG.md"])
    assert done.returncode == 0, f"sed cannot change CHANGELOG.md: {done.stderr}"
    try:
        yield {}
    finally:
        maintainer.account.run(["git", "-C", checkout, "checkout", "--quiet", "--", "CHANGELOG.md"], check=True)


# Each case: what is changed for the run, what the refusal must name, and
# whether it must come before the first build's heading too.
REFUSALS = [
    pytest.param(without_a_key, "no secret key of <{email}>", False, id="without-a-key-to-sign-with"),
    pytest.param(tagged_with_another_version, "tagged v0.0.1", False, id="for-a-commit-tagged-with-another-version"),
    pytest.param(named("Ann 100%(id)"), "DEBFULLNAME", True, id="for-a-name-with-an-rpm-macro"),
    pytest.param(named('Ann "Q" Doe'), "DEBFULLNAME", True, id="for-a-name-with-double-quotes"),
    pytest.param(named("Ann $HOME"), "DEBFULLNAME", True, id="for-a-name-with-a-shell-variable"),
    pytest.param(named("Ann `id`"), "DEBFULLNAME", True, id="for-a-name-with-a-command-in-backquotes"),
    pytest.param(named("Ann\nDoe"), "DEBFULLNAME", True, id="for-a-name-of-two-lines"),
    pytest.param(named("Ann \\ Doe"), "DEBFULLNAME", True, id="for-a-name-with-a-backslash"),
    pytest.param(tmpdir_with_a_space, "TMPDIR", True, id="for-a-TMPDIR-with-a-space"),
    pytest.param(read_only_dist, "dist/", True, id="for-a-read-only-dist"),
    pytest.param(unreleased_on_top, "Unreleased", True, id="for-a-changelog-that-begins-with-what-is-unreleased"),
]


def leftovers(maintainer, checkout):
    """What the maintainer owns in the folders for temporary files, and the
    copies beside dist/, where a release's own folders must not be left."""
    uid = int(subprocess.run(["id", "-u", maintainer.name], capture_output=True, text=True, check=True).stdout)
    found = []
    for folder in ("/tmp", MAINTAINER_TMPDIR):
        with os.scandir(folder) as entries:
            found += [entry.path for entry in entries if entry.stat(follow_symlinks=False).st_uid == uid]
    with os.scandir(checkout) as entries:
        found += [entry.path for entry in entries if entry.name.startswith(".dist-")]
    return sorted(set(found))


def processes(maintainer):
    """The maintainer's processes, pid to command line, that run in this
    system's mount namespace, not in another root of the machine whose
    account has the same id."""
    ours = os.readlink("/proc/self/ns/mnt")
    listed = subprocess.run(["pgrep", "-u", maintainer.name], capture_output=True, text=True).stdout.split()
    found = {}
    for pid in listed:
        try:
            if os.readlink(f"/proc/{pid}/ns/mnt") != ours:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as line:
                args = line.read().split(b"\0")
        except OSError:
            continue  # ended meanwhile
        found[pid] = b" ".join(args).decode(errors="replace")
    return found


def dist_state(dist):
    """dist/ as a replacement or a change of any file of it would show."""
    state = [("", os.stat(dist).st_ino)]
    with os.scandir(dist) as entries:
        for entry in entries:
            info = entry.stat(follow_symlinks=False)
            state.append((entry.name, info.st_ino, info.st_size, info.st_mtime_ns))
    return sorted(state)


@pytest.fixture(scope="module")
def no_key(keys, maintainer):
    """A GnuPG home of the maintainer's that holds no key."""
    home = keys.home("none")
    if not os.path.isdir(home):
        os.mkdir(home, 0o700)
        shutil.chown(home, maintainer.name)
    return home


def case_name(request):
    """The row's id, as the sentence it reads as."""
    return request.node.name[len(request.node.originalname) + 1:-1].replace("-", " ")


# Before the rebuild below starts the second release: these runs are the
# maintainer's only ones, so that whatever is left of the maintainer's is theirs.
@pytest.mark.parametrize("change, expected, before_building", REFUSALS)
def test_make_release_refuses_before_building(change, expected, before_building, request, first_release, checkout,
                                              maintainer, keys, no_key):
    expected = expected.format(email=maintainer.email)
    before, dist, running = leftovers(maintainer, checkout), dist_state(first_release.dist), processes(maintainer)
    with change(maintainer, checkout, keys) as env:
        try:
            done = maintainer.run([f"{checkout}/release/make-release"], env=env, stderr=subprocess.STDOUT)
        finally:
            # gpg's agents outlive the gpg that started them by design; and
            # usermod, which gives the maintainer subordinate ids later,
            # refuses an account that runs a process.
            keys.stop_agents()
    told = case_name(request) + "".join(f", {name}={value!r}" for name, value in env.items())
    assert done.returncode != 0, f"release/make-release makes a release {told}"
    errors = done.stdout
    assert expected in errors, f"release/make-release, {told}, does not name {expected}, but says: {errors}"
    assert not (before_building and "==> Release" in errors), \
        f"release/make-release, {told}, does not stop before building, but says: {errors}"
    assert dist_state(first_release.dist) == dist, f"release/make-release, refused {told}, changed dist/"
    # Given a moment to end, as each stopped process is.
    for _ in range(50):
        left = {pid: args for pid, args in processes(maintainer).items() if pid not in running}
        if not left:
            break
        time.sleep(0.2)
    assert not left, f"release/make-release, refused {told}, left processes: {left}"
    after = leftovers(maintainer, checkout)
    assert after == before, f"release/make-release, refused {told}, left its folders: {sorted(set(after) - set(before))}"
    print(next(line.strip() for line in errors.splitlines() if expected in line))


def file_system(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True, check=True).stdout.strip()


@pytest.fixture
def unpacked_release(first_release, rebuilder):
    """The release as a rebuilder gets it, readable by all, and its source
    archive unpacked at a path with a space in the rebuilder's home; its
    unpacked sources' folder."""
    folder = f"{rebuilder.home}/a rebuild"
    shutil.rmtree(PUBLISHED, ignore_errors=True)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(first_release.dist, PUBLISHED)
    subprocess.run(["chmod", "-R", "a+rX", PUBLISHED], check=True)
    os.mkdir(folder)
    # The source archive, named as the release's record is.
    archive = named_file(PUBLISHED, "liikuja-*.buildinfo").removesuffix(".buildinfo") + ".tar.gz"
    subprocess.run(["tar", "-xzf", archive, "-C", folder, "--no-same-owner"], check=True)
    subprocess.run(["chown", "-R", f"{rebuilder.name}:", folder], check=True)
    yield named_file(folder, "liikuja-*")
    shutil.rmtree(PUBLISHED, ignore_errors=True)


# The second release goes on in the background meanwhile, as both wait mostly on compiles.
def test_another_user_rebuilds_the_release_from_its_source_archive(second_release_started, unpacked_release,
                                                                   rebuilder, keys):
    del second_release_started  # started, and waited for by those that need it
    where = file_system(MAINTAINER_TMPDIR)
    print(f"release/rebuild-release, as the ordinary user {rebuilder.name} without git, from the source archive "
          f"unpacked in {os.path.dirname(unpacked_release)}, with TMPDIR on a tmpfs, where the release's was on {where}")
    if where == "tmpfs":
        print("the release was built on a tmpfs too, as this root is on one: the comparison cannot show that "
              "another file system gives the same bytes")
    try:
        rebuilt = rebuilder.run([f"{unpacked_release}/release/rebuild-release", "--keyring",
                                 f"{keys.folder}/signing.asc", PUBLISHED],
                                without="git", tmpfs=REBUILDER_TMPFS, stderr=subprocess.STDOUT)
    finally:
        os.rmdir(REBUILDER_TMPFS)
    print(rebuilt.stdout)
    status = rebuilt.returncode
    assert status == 0, f"release/rebuild-release fails, with status {status}:\n{rebuilt.stdout}"
    # There, the README's command, which must run the release tools' own suites.
    script = ('cd "$1" && . .ci/common.sh && . .ci/builds.sh && readme "$readme_test" g++ && '
              'release_suites_passed')
    tested = rebuilder.run(["bash", "-o", "pipefail", "-c", script, "sh", unpacked_release], without="git",
                           stderr=subprocess.STDOUT)
    print(tested.stdout[-4000:])
    status = tested.returncode
    assert status == 0, ("the README's test command, in the rebuilt sources, fails or does not run the "
                                    f"release tools' suites:\n{tested.stdout[-20000:]}")
