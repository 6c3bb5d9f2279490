"""release/publish's own guard of the repositories' folder, as the
maintainer and beside other accounts: two releases published in order give
the same bytes again; each tree is dated at its publish and never before the
one it replaces; what it must not take, it refuses, naming what is wrong, and
leaves the folder and the release as they were, with nothing of the run left;
the URL a tree names is kept, moved or refused; and the maintainer whom git
alone names signs."""

import glob
import os
import re
import shutil
import subprocess
import time

import pytest

from releases import named_file, resum
from trees import URL, changed_byte, check_added, copy_tree, expect_dated

# The maintainer's folder of the cases, each in a folder of its own.
PUBLISHING = "/tmp/liikuja-publishing"


def run(*args, **options):
    return subprocess.run(list(args), check=True, **options)


def same_tree(one, other, *options):
    """diff -r's output where the two trees differ, else None."""
    done = subprocess.run(["diff", "-r", *options, one, other], capture_output=True, text=True,
                          errors="surrogateescape")
    return None if done.returncode == 0 else done.stdout + done.stderr


def fingerprint(maintainer, home, secret=False):
    """The first fingerprint that gpg lists in the GnuPG home."""
    listing = "--list-secret-keys" if secret else "--list-keys"
    listed = maintainer.run(["gpg", "--batch", "--with-colons", listing], env={"GNUPGHOME": home}).stdout
    return next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))


def row_of(request):
    """The id of the table's row that the test runs."""
    return request.node.name.split("[", 1)[1][:-1]


def date_of(at, form):
    return time.strftime(form, time.gmtime(at))


class Publisher:
    """release/publish of the first release's checkout, as the maintainer."""

    def __init__(self, maintainer, checkout):
        self.maintainer, self.tool = maintainer, f"{checkout}/release/publish"

    def run(self, *args, url=URL, at=None, env=None, **options):
        variables = dict(env or {})
        if at is not None:
            variables["SOURCE_DATE_EPOCH"] = str(at)
        return self.maintainer.run([self.tool, *(["--url", url] if url else []), *args], env=variables,
                                   **options)

    def publish(self, release, folder, **options):
        done = self.run(release, folder, **options)
        assert done.returncode == 0, f"release/publish fails on {release}: {done.stderr}"
        return done


@pytest.fixture(scope="session")
def publisher(maintainer, checkout):
    return Publisher(maintainer, checkout)


@pytest.fixture(scope="session")
def trees(request, first_release, keys):
    """trees.py's trees: the first release's, and the second's added to it."""
    # make-release leaves the signing key's gpg-agent, in which usermod, before the second release starts,
    # finds the maintainer busy.
    keys.stop_agents()
    return request.getfixturevalue("published")


@pytest.fixture(scope="session")
def publishing(maintainer, keys):
    shutil.rmtree(PUBLISHING, ignore_errors=True)
    os.makedirs(PUBLISHING)
    os.chmod(PUBLISHING, 0o755)
    shutil.chown(PUBLISHING, maintainer.name)
    yield PUBLISHING
    keys.stop_agents()
    shutil.rmtree(PUBLISHING, ignore_errors=True)


def new_case(name, trees, second_release, maintainer):
    """The folder of the case, the maintainer's, with `folder`, a copy of the
    first release's tree, and `release`, of the second release."""
    case = f"{PUBLISHING}/{name}"
    shutil.rmtree(case, ignore_errors=True)
    os.mkdir(case)
    copy_tree(trees.first, f"{case}/folder")
    run("cp", "-r", second_release.dist, f"{case}/release")
    run("chown", "-R", f"{maintainer.name}:", case)
    run("chmod", "-R", "a+rX", case)
    return case


def left_nothing(maintainer, folder, names, said):
    """Fails unless the folder holds nothing but the names, and the
    maintainer's TMPDIR no folder of release/publish, after the run said."""
    left = sorted(set(os.listdir(folder)) - set(names))
    assert not left, f"release/publish, {said}, leaves {' '.join(left)} beside the folder"
    left = glob.glob(os.path.join(maintainer.tmpdir, "liikuja-publish.*"))
    assert not left, f"release/publish, {said}, leaves {' '.join(left)}"


def test_publish_in_order(publisher, publishing, trees, first_release, second_release):
    """The first release, then the second, into another empty folder: the
    same bytes as the tree of both."""
    folder = f"{publishing}/in order"
    publisher.publish(first_release.dist, folder)
    publisher.publish(second_release.dist, folder)
    differs = same_tree(trees.second, folder)
    assert differs is None, f"the two releases published again, in order, differ:\n{differs}"
    shutil.rmtree(folder)


# The publishes, in order, into a copy of the first release's tree, each a
# row: its SOURCE_DATE_EPOCH, in seconds after the first release's (the
# second is a minute after it); the days of --valid-for, or None; and what
# it publishes: the second release, or with --refresh the tree as it stands.
DATED = [
    pytest.param(70, None, "second", id="the-second-release-70-seconds-after-the-first"),
    pytest.param(80, 30, "refresh", id="the-tree-signed-anew-for-30-days-80-seconds-after"),
    pytest.param(90, None, "second", id="the-same-releases-again-90-seconds-after"),
]


def dated_said(after, days, what):
    said = "--refresh" if what == "refresh" else "the second release"
    return said + ("" if days is None else f" for {days} days") + f", {after} seconds after the first release"


@pytest.fixture(scope="session")
def dated(publisher, publishing, trees, maintainer, second_release):
    """The rows of DATED published in order into one copy of the first
    release's tree, each publish's status and errors, and what was wrong
    with its dates, as the tree had them after it; and the tree."""
    folder = f"{publishing}/dated"
    os.mkdir(folder)
    copy_tree(trees.first, f"{folder}/folder")
    run("chown", "-R", f"{maintainer.name}:", folder)
    done = {}
    for row in DATED:
        after, days, what = row.values
        at = int(maintainer.epoch) + after
        options = [] if days is None else ["--valid-for", str(days)]
        options += ["--refresh"] if what == "refresh" else [second_release.dist]
        ran = publisher.run(*options, f"{folder}/folder", at=at)
        wrong = None
        if ran.returncode == 0:
            try:
                expect_dated(f"{folder}/folder", at, days, dated_said(after, days, what))
            except AssertionError as error:
                wrong = str(error)
        done[row.id] = (ran.returncode, ran.stderr, wrong)
    yield done, f"{folder}/folder"
    shutil.rmtree(folder)


@pytest.mark.parametrize("after, days, what", DATED)
def test_publish_dated(request, dated, after, days, what):
    """Each tree dated at its publish's SOURCE_DATE_EPOCH, in its Release and
    InRelease and as repomd.xml's revision, valid for --valid-for's days or
    for ever: each later than the one it replaces."""
    status, errors, wrong = dated[0][row_of(request)]
    assert status == 0, f"release/publish fails {dated_said(after, days, what)}: {errors}"
    assert wrong is None, wrong


def test_dated_publishes_add_the_second_release(dated, trees, second_release):
    """The dated publishes keep every package of the first release's tree as
    it was, and add as many of the second release's."""
    check_added(trees.first, dated[1], second_release.version)


class Case:
    """What a refusal's row readies its case with: the case's folder (from
    new_case), and the run's accounts, keys and releases."""

    def __init__(self, folder, keys, maintainer, publisher, first_release, rebuilder):
        self.folder, self.keys, self.maintainer, self.publisher = folder, keys, maintainer, publisher
        self.first_release, self.rebuilder = first_release, rebuilder.name

    def path(self, name):
        return f"{self.folder}/{name}"

    def write(self, name, text):
        with open(self.path(name), "w") as out:
            out.write(text)


# The refusals' rows: each readies, in its case's folder, what its name says,
# and returns what release/publish must name in refusing it. Where it writes
# the file `keyring`, the release is proven by that, not by the signing key;
# where it writes `repository`, that names the folder, from the case's own.
def release_damaged(case):
    deb = named_file(case.path("release"), "liikuja_*_amd64.deb")
    changed_byte(deb)
    return os.path.basename(deb)


def release_by_another_key(case):
    case.keys.sign("other", case.path("release/SHA256SUMS"))
    return "SHA256SUMS.asc"


def release_by_another_known_key(case):
    # Known as a maintainer's key may be, yet not the one that signs the repositories.
    case.keys.sign("other", case.path("release/SHA256SUMS"))
    with open(f"{case.keys.folder}/signing.asc") as signing:
        case.write("keyring", signing.read() + case.keys.export("other"))
    return fingerprint(case.maintainer, case.keys.home("other"))


def pooled_package_changed(case):
    deb = named_file(case.path("folder/apt/pool/main/l/liikuja"), "*_amd64.deb")
    changed_byte(deb)
    return os.path.basename(deb)


def pooled_package_a_link(case):
    # The same bytes, but no file of the tree's own.
    rpm = named_file(case.path("folder/rpm/packages"), "*.x86_64.rpm")
    os.remove(rpm)
    os.symlink(f"{case.first_release.dist}/{os.path.basename(rpm)}", rpm)
    return os.path.basename(rpm)


def published_list_changed(case):
    # The first digit of the first checksum, changed.
    (sums,) = glob.glob(case.path("folder/releases/*/SHA256SUMS"))
    with open(sums, "r+b") as data:
        first = data.read(1)
        data.seek(0)
        data.write(b"1" if first == b"0" else b"0")
    return "SHA256SUMS"


def folder_of_other_files(case):
    for name in os.listdir(case.path("folder")):
        if not name.startswith("."):
            run("rm", "-r", case.path(f"folder/{name}"))
    case.write("folder/index.html", "<html></html>\n")
    return "other files"


def published_beside_a_page(case):
    case.write("folder/index.html", "<html></html>\n")
    return "index.html"


def published_beside_no_version(case):
    (published,) = glob.glob(case.path("folder/releases/*"))
    copy_tree(published, case.path("folder/releases/1.2.0-rc1"))
    return "1.2.0-rc1"


def release_dated_ahead(case):
    # The second release's record dated two days ahead, signed again.
    ahead = int(time.time()) + 2 * 86400
    record = named_file(case.path("release"), "liikuja-*.buildinfo")
    with open(record, errors="surrogateescape") as text:
        before = text.read()
    after = re.sub(r'(?m)^ SOURCE_DATE_EPOCH="[0-9]*"$', f' SOURCE_DATE_EPOCH="{ahead}"', before)
    assert after != before, "CI cannot date the second release's record ahead"
    with open(record, "w", errors="surrogateescape") as text:
        text.write(after)
    resum(case.path("release"), case.keys)
    return date_of(ahead, "%Y-%m-%d")


def tree_dated_later(case):
    # The tree signed anew two minutes after the first release, later than the publish's SOURCE_DATE_EPOCH.
    later = int(case.maintainer.epoch) + 120
    done = case.publisher.run("--refresh", case.path("folder"), at=later)
    assert done.returncode == 0, f"release/publish cannot sign the tree anew two minutes on: {done.stderr}"
    return date_of(later, "%Y-%m-%d %H:%M:%S UTC")


# The folder or its parent another account's to write, a file system that
# cannot exchange, pools that a run would not carry whole, and names that
# are no folder's own.
def taken_by_another_account(case):
    # Another account made the name its own before a first publish, as it could between the two renames of old.
    shutil.rmtree(case.path("folder"))
    os.mkdir(case.path("folder"))
    os.chmod(case.path("folder"), 0o777)
    shutil.chown(case.path("folder"), case.rebuilder)
    return f"belongs to {case.rebuilder}"


def beside_every_account(case):
    os.chmod(case.folder, 0o1777)
    return "writable by every account"


def beside_another_group(case):
    shutil.chown(case.folder, group=case.rebuilder)
    os.chmod(case.folder, os.stat(case.folder).st_mode | 0o020)
    return f"the group {case.rebuilder}, which {case.rebuilder} is in too"


def on_a_file_system_without_exchange(case):
    # bindfs, as FUSE file systems may, renames nothing in one step with a flag.
    run("bindfs", case.folder, case.folder)
    return "cannot exchange two folders in one step"


def release_list_missing(case):
    # Its packages stay in the pool, which no signed list proves any more.
    (version,) = os.listdir(case.path("folder/releases"))
    shutil.rmtree(case.path(f"folder/releases/{version}"))
    return f"no releases/{version}/"


def pool_a_link(case):
    os.rename(case.path("folder/rpm/packages"), case.path("folder/rpm/pool"))
    os.symlink("pool", case.path("folder/rpm/packages"))
    return "rpm/packages is a link"


def package_of_no_release(case):
    deb = named_file(case.path("folder/apt/pool/main/l/liikuja"), "*_amd64.deb")
    other = deb[:-len("_amd64.deb")] + "_sparc64.deb"
    run("cp", "-p", deb, other)
    return f"{os.path.basename(other)} is in no published release's SHA256SUMS"


def named_dot(case):
    case.write("repository", ".")
    return 'ends in ".", which names the folder it is in'


def named_dot_dot(case):
    case.write("repository", "..")
    return 'ends in "..", which names the folder above'


def named_release_dot_dot(case):
    # As dist/.. would be.
    case.write("repository", "release/..")
    return 'ends in "..", which names the folder above'


REFUSALS = [
    pytest.param(release_damaged, id="a-damaged-release"),
    pytest.param(release_by_another_key, id="a-release-signed-by-another-key"),
    pytest.param(release_by_another_known_key, id="a-release-signed-by-another-known-key"),
    pytest.param(pooled_package_changed, id="a-pooled-package-changed"),
    pytest.param(pooled_package_a_link, id="a-pooled-package-that-is-a-link"),
    pytest.param(published_list_changed, id="a-published-release-list-changed"),
    pytest.param(folder_of_other_files, id="a-folder-of-other-files"),
    pytest.param(published_beside_a_page, id="a-tree-beside-a-page"),
    pytest.param(published_beside_no_version, id="a-tree-beside-a-release-of-no-version"),
    pytest.param(release_dated_ahead, id="a-release-dated-two-days-ahead"),
    pytest.param(tree_dated_later, id="a-tree-dated-later-than-the-publish"),
    pytest.param(taken_by_another_account, id="a-folder-taken-by-another-account"),
    pytest.param(beside_every_account, id="a-folder-beside-every-account"),
    pytest.param(beside_another_group, id="a-folder-beside-another-group"),
    pytest.param(on_a_file_system_without_exchange, id="a-folder-on-a-file-system-without-exchange"),
    pytest.param(release_list_missing, id="a-published-release-list-missing"),
    pytest.param(pool_a_link, id="a-pool-that-is-a-link"),
    pytest.param(package_of_no_release, id="a-package-of-no-release"),
    pytest.param(named_dot, id="a-folder-named-dot"),
    pytest.param(named_dot_dot, id="a-folder-named-dot-dot"),
    pytest.param(named_release_dot_dot, id="a-folder-named-release-dot-dot"),
]


@pytest.mark.parametrize("ready", REFUSALS)
def test_publish_refuses(request, ready, publisher, publishing, trees, keys, maintainer, rebuilder,
                         first_release, second_release):
    """release/publish refuses the second release into the case's folder,
    naming what is wrong; the folder stays as it was, and nothing of the run
    is left."""
    said = row_of(request).replace("-", " ")
    folder = new_case(row_of(request), trees, second_release, maintainer)
    try:
        name = ready(Case(folder, keys, maintainer, publisher, first_release, rebuilder))
        assert name, f"CI cannot ready the case {said}"
        keyring = ["--keyring", f"{folder}/keyring"] if os.path.isfile(f"{folder}/keyring") else []
        repository = f"{folder}/folder"
        if os.path.isfile(f"{folder}/repository"):
            with open(f"{folder}/repository") as named:
                repository = named.read()
        copy_tree(f"{folder}/folder", f"{folder}/before")
        done = publisher.run(*keyring, f"{folder}/release", repository, cwd=folder, stdout=subprocess.DEVNULL)
        errors = done.stderr
        assert done.returncode != 0, f"release/publish takes {said}"
        assert any(line.startswith("publish: ") for line in errors.splitlines()) and name in errors, \
            f"release/publish refuses {said}, but does not name {name}: {errors}"
        differs = same_tree(f"{folder}/before", f"{folder}/folder", "--no-dereference")
        assert differs is None, f"release/publish changes the folder that it refuses for {said}:\n{differs}"
        left_nothing(maintainer, folder, {"before", "folder", "keyring", "release", "repository"},
                     f"refused for {said}")
        print(f"{said}: refused: {next(line for line in errors.splitlines() if line.startswith('publish: '))}")
    finally:
        if subprocess.run(["mountpoint", "-q", folder]).returncode == 0:
            run("umount", folder)
        shutil.rmtree(folder, ignore_errors=True)


# The URL that a tree names, and whose key signs it: the rows are the folder
# before (empty, a copy of the first release's tree, or one whose
# liikuja.repo names another URL than its liikuja.sources), the release
# published, the --url given, whether git alone names the maintainer, what
# the run must say, and the tree it leaves: its URL, "=first" or "=second"
# for the trees published before, or "refused", the folder as it was.
SIGNED_BY = object()
ADDRESSED = [
    pytest.param("first", "second", None, False, f"stay at {URL}", "=second", id="a-tree-keeps-its-url"),
    pytest.param("first", "second", "file:///srv/moved", False, f"from {URL} to file:///srv/moved",
                 "file:///srv/moved", id="a-tree-moved-to-another-url"),
    pytest.param("empty", "first", None, False, "no user can reach", "https://liikuja.invalid",
                 id="an-empty-folder-takes-the-placeholder"),
    pytest.param("empty", "first", URL, True, SIGNED_BY, "=first", id="signed-as-git-alone-names-the-maintainer"),
    pytest.param("disagreeing", "second", None, False, "liikuja.sources and liikuja.repo", "refused",
                 id="a-tree-of-two-urls"),
    pytest.param("first", "second", "https://x.invalid/$basearch", False, "a scheme, a host and port", "refused",
                 id="a-variable-of-dnf-in-the-url"),
    pytest.param("first", "second", 'https://x.invalid/a"#b', False, "a scheme, a host and port", "refused",
                 id="a-quote-and-a-comment-in-the-url"),
    pytest.param("first", "second", "https://user@x.invalid/", False, "a scheme, a host and port", "refused",
                 id="a-user-in-the-url"),
]


def addressed_folder(folder, start, trees, maintainer):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tree = f"{folder}/tree"
    if start == "empty":
        os.mkdir(tree)
    else:
        copy_tree(trees.first, tree)
    if start == "disagreeing":
        with open(f"{tree}/liikuja.repo") as text:
            repo = text.read()
        with open(f"{tree}/liikuja.repo", "w") as text:
            text.write(re.sub(r"(?m)^baseurl=.*", "baseurl=https://elsewhere.invalid/rpm/", repo))
    run("chown", "-R", f"{maintainer.name}:", folder)
    run("chmod", "-R", "a+rX", folder)
    return tree


@pytest.mark.parametrize("start, release, url, as_git, said, result", ADDRESSED)
def test_publish_addressed(request, publisher, publishing, trees, keys, maintainer, first_release, second_release,
                           start, release, url, as_git, said, result):
    """Without --url, a published tree keeps its own, and an empty folder
    takes the placeholder, which the run says no user can reach; another URL
    is said, the old and the new; a tree whose two files name other URLs, or
    a URL that no user's file could name, is refused; and the maintainer
    whom git alone names signs, as release/make-release takes them."""
    case = row_of(request).replace("-", " ")
    folder = f"{publishing}/{row_of(request)}"
    tree = addressed_folder(folder, start, trees, maintainer)
    copy_tree(tree, f"{folder}/before")
    if said is SIGNED_BY:
        said = f"signed by {fingerprint(maintainer, keys.home('signing'), secret=True)}"
    env = {}
    if as_git:
        # git's user.name and user.email alone, with no DEBFULLNAME or DEBEMAIL.
        env = {"DEBFULLNAME": None, "DEBEMAIL": None, "GIT_CONFIG_COUNT": "2",
               "GIT_CONFIG_KEY_0": "user.name", "GIT_CONFIG_VALUE_0": maintainer.full_name,
               "GIT_CONFIG_KEY_1": "user.email", "GIT_CONFIG_VALUE_1": maintainer.email}
    dist = (first_release if release == "first" else second_release).dist
    done = publisher.run(dist, tree, url=url, env=env, stderr=subprocess.STDOUT)
    output = done.stdout
    assert (done.returncode != 0) == (result == "refused"), \
        f"release/publish, {case}, ends with status {done.returncode}: {output}"
    assert said in output, f'release/publish, {case}, does not say "{said}", but: {output}'
    if result == "refused":
        differs = same_tree(f"{folder}/before", tree)
        assert differs is None, f"release/publish changes the tree that it refuses, {case}:\n{differs}"
    elif result.startswith("="):
        expected = getattr(trees, result[1:])
        assert same_tree(expected, tree) is None, f"the tree is not the same as {expected}"
    else:
        with open(f"{tree}/liikuja.sources") as sources, open(f"{tree}/liikuja.repo") as repo:
            assert f"URIs: {result}/apt/" in sources.read().splitlines() and \
                f"baseurl={result}/rpm/" in repo.read().splitlines(), f"the users' files do not name {result}"
    print(f"{case}: {next(line for line in output.splitlines() if said in line)}")
    shutil.rmtree(folder)


def agent_pid(maintainer):
    """The pid of the maintainer's gpg-agent, if one runs, else None."""
    done = maintainer.run(["gpg-connect-agent", "--no-autostart", "getinfo pid", "/bye"])
    pids = [line.split()[1] for line in done.stdout.splitlines() if line.startswith("D ")]
    return pids[0] if pids else None


def agent_answers(maintainer):
    """Whether the maintainer's gpg-agent still answers five seconds on."""
    for _ in range(50):
        if agent_pid(maintainer) is None:
            return False
        time.sleep(0.1)
    return True


def test_publish_beside_intruder(publisher, publishing, trees, keys, maintainer, rebuilder, second_release):
    """Another account locks the case's folder and its parent, as a lock on
    either held up a run before, and tries all the while to take the run's
    own: the run publishes, and leaves no gpg-agent of its own running."""
    keys.stop_agents()
    folder = new_case("intruded", trees, second_release, maintainer)
    log = f"{publishing}/intruded.log"
    script = ('exec 3<"$1" 4<"$1/folder" && flock -n 3 && flock -n 4 && echo holding && '
              'while :; do flock -n "$1/.folder.lock" true 2>/dev/null && echo "took the lock"; sleep 0.02; done')
    with open(log, "w") as out:
        intruder = subprocess.Popen(["runuser", "-u", rebuilder.name, "--", "sh", "-c", script, "sh", folder],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, process_group=0)
    try:
        # A minute, however loaded the machine: it is started and holds at once.
        for _ in range(600):
            with open(log) as text:
                if "holding" in text.read():
                    break
            time.sleep(0.1)
        with open(log) as text:
            held = text.read()
        assert "holding" in held, f"{rebuilder.name} cannot lock the folder: {held}"
        publisher.publish(f"{folder}/release", f"{folder}/folder")
    finally:
        os.killpg(intruder.pid, 15)
        intruder.wait()
    with open(log) as text:
        assert "took the lock" not in text.read(), f"{rebuilder.name} took release/publish's lock"
    differs = same_tree(trees.second, f"{folder}/folder")
    assert differs is None, f"release/publish beside {rebuilder.name} leaves another tree:\n{differs}"
    left_nothing(maintainer, folder, {"folder", "release"}, f"beside {rebuilder.name}")
    assert not agent_answers(maintainer), "release/publish leaves the gpg-agent that it started running"
    shutil.rmtree(folder)
    os.remove(log)


def test_publish_twice(publisher, publishing, trees, keys, maintainer, second_release):
    """The maintainer's second run into one folder, started while the first
    runs, with a gpg-agent of the maintainer's own running before both: the
    second refused, the first published, the agent still there."""
    folder = new_case("twice", trees, second_release, maintainer)
    maintainer.run(["gpg-connect-agent", "/bye"])
    pid = agent_pid(maintainer)
    first = maintainer.start([publisher.tool, "--url", URL, f"{folder}/release", f"{folder}/folder"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Its folder beside the tree is made once it holds the lock: only
        # then may the second start, however slowly the first gets there.
        deadline = time.monotonic() + 600
        while not glob.glob(f"{glob.escape(folder)}/.folder.new.*") and first.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.01)
        assert first.poll() is None, "release/publish ended before its second run could start beside it"
        assert glob.glob(f"{glob.escape(folder)}/.folder.new.*"), \
            "release/publish made no folder beside the tree in 600 s, for its second run to start beside"
        done = publisher.run(f"{folder}/release", f"{folder}/folder", stdout=subprocess.DEVNULL)
        assert done.returncode != 0, "release/publish runs twice at once into one folder"
        assert f"another release/publish runs in {folder}" in done.stderr, \
            f"release/publish refuses a second run at once, but says: {done.stderr}"
    finally:
        status = first.wait()
    assert status == 0, "release/publish fails beside its own second run"
    differs = same_tree(trees.second, f"{folder}/folder")
    assert differs is None, f"release/publish beside a second run leaves another tree:\n{differs}"
    left_nothing(maintainer, folder, {"folder", "release"}, "twice at once")
    assert pid is not None and agent_pid(maintainer) == pid, "release/publish stops the maintainer's own gpg-agent"
    keys.stop_agents()
    shutil.rmtree(folder)
