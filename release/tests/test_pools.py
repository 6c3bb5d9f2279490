"""The pools of publish's tree: the release it publishes and those it carries
over from the folder it replaces, each proven by its signed list, and the
refusal of what replacing the folder would lose."""

import os
import shutil
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from installed import require  # noqa: E402
from liikuja_release import checkout, lifecycle, pools  # noqa: E402
from liikuja_release.lifecycle import Refused  # noqa: E402

TOP = checkout.here().top
DEB = pools.DEB_POOL
RPM = pools.RPM_POOL


def refusal_of(call, *args):
    with pytest.raises(Refused) as refusal:
        call(*args)
    return str(refusal.value)


def shown(path):
    return str(path).replace(" ", "\\ ")


@pytest.mark.parametrize("name, pool", [
    ("liikuja_1.0-1_amd64.deb", "apt/pool/main/l/liikuja"),
    ("liikuja-1.0-1.x86_64.rpm", "rpm/packages"),
    ("liikuja-1.0-linux-x86_64.tar.gz", "rpm/packages"),
])
def test_a_package_goes_to_the_pool_of_its_kind(name, pool):
    assert pools.pool_of(name) == pool


@pytest.mark.parametrize("names, version", [
    (["SHA256SUMS", "liikuja-1.2.3.buildinfo", "liikuja_1.2.3-1_amd64.deb"], "1.2.3"),
    (["liikuja-7.buildinfo"], "7"),
])
def test_the_release_is_of_the_version_of_its_one_record(names, version):
    assert pools.listed_version(names) == version


@pytest.mark.parametrize("names, found", [
    ([], "none"),
    (["liikuja-1.0.buildinfo.asc", "liikuja-1..0.buildinfo", "liikuja-v1.buildinfo", "xliikuja-1.buildinfo",
      "liikuja-1.0.buildinfo ", "liikuja-1.0.BUILDINFO", "liikuja-.buildinfo"], "none"),
    (["liikuja-1.0.buildinfo", "liikuja-1.1.buildinfo"], "liikuja-1.0.buildinfo\nliikuja-1.1.buildinfo"),
])
def test_a_release_without_one_record_is_refused(names, found):
    assert refusal_of(pools.listed_version, names) == f"the release lists not one liikuja-<version>.buildinfo: {found}"


def test_the_packages_of_a_version_are_those_that_the_targets_give():
    packages = pools.version_packages(TOP, "1.2.3")
    assert packages[:2] == ["liikuja_1.2.3-1_amd64.deb", "liikuja-1.2.3-1.x86_64.rpm"]
    assert len(packages) == 18 and all(name.endswith((".deb", ".rpm")) for name in packages)
    assert "liikuja_1.2.3-1_armhf.deb" in packages and "liikuja-1.2.3-1.s390x.rpm" in packages


def test_targets_without_packages_are_refused(tmp_path):
    (tmp_path / "release").mkdir()
    (tmp_path / "release/targets").write_text(
        "target debian rpm triplet packages runs machine layout uname\n"
        "windows-x86_64 - - x86_64-w64-mingw32ucrt g++ wine 34404 64le AMD64\n")
    assert refusal_of(pools.read_packages, tmp_path, "1.0") == (
        "release/targets names no Debian or rpm package of version 1.0")


@pytest.mark.parametrize("epochs, times, newest", [
    ({}, {}, (0, 0)),
    ({"1.0": 100}, {"1.0": 150}, (100, 150)),
    ({"1.0": 300, "1.1": 200}, {"1.0": 310, "1.1": 400}, (300, 400)),
])
def test_the_newest_dates_are_each_the_latest_of_any_release(epochs, times, newest):
    assert pools.newest_dates(pools.Carried(epochs, times)) == newest


@pytest.mark.parametrize("names", [
    [], ["apt", "rpm", "releases", "liikuja.asc", "liikuja.repo", "liikuja.sources"], ["releases"],
])
def test_a_folder_of_publishs_own_entries_is_taken(names):
    pools.expect_own_entries("/srv/repo", names)


@pytest.mark.parametrize("name, seen", [
    ("notes", "notes"), ("apt rpm", "apt\\ rpm"), ("apt ", "apt\\ "), (" apt", "\\ apt"), (".repo.lock", ".repo.lock"),
    ("APT", "APT"), ("liikuja.asc.old", "liikuja.asc.old"), ("apt\nrpm", "$'apt\\nrpm'"), ("", "''"),
])
def test_a_name_that_publish_does_not_make_is_refused(name, seen):
    assert refusal_of(pools.expect_own_entries, "/srv/my repo", ["apt", name]) == (
        f"/srv/my\\ repo holds {seen}, which release/publish does not make, and the new tree replacing the folder"
        " would lose it: move it elsewhere, or name another folder")


@pytest.mark.parametrize("link", ["apt", "apt/pool", "apt/pool/main/l", DEB, "rpm", RPM])
def test_a_link_on_the_way_to_a_pool_is_refused(tmp_path, link):
    for pool in (DEB, RPM):
        (tmp_path / pool).mkdir(parents=True, exist_ok=True)
    shutil.rmtree(tmp_path / link)
    (tmp_path / link).symlink_to(tmp_path)
    assert refusal_of(pools.expect_own_pools, str(tmp_path)) == (
        f"{tmp_path}/{link} is a link, not a folder of the tree's own: make it the folder of the packages it names,"
        " or publish into a new folder")


def test_pools_of_folders_alone_are_taken(tmp_path):
    for pool in (DEB, RPM):
        (tmp_path / pool).mkdir(parents=True)
    pools.expect_own_pools(str(tmp_path))


def put(tree, *paths):
    for path in paths:
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        (tree / path).write_text(path)


def test_what_the_pools_hold_is_listed_but_folders_and_no_link_followed(tmp_path):
    put(tmp_path, f"{RPM}/b.rpm", f"{DEB}/sub/a.deb", f"{DEB}/B.deb", "apt/elsewhere.deb")
    (tmp_path / DEB / "link").symlink_to(tmp_path / DEB / "sub")
    assert pools.pooled_files(str(tmp_path)) == [f"{DEB}/B.deb", f"{DEB}/link", f"{DEB}/sub/a.deb", f"{RPM}/b.rpm"]


def test_pools_that_the_new_tree_holds_whole_are_taken(tmp_path):
    old, new = tmp_path / "old", tmp_path / "new"
    for tree in (old, new):
        put(tree, f"{DEB}/liikuja_1.0-1_amd64.deb", f"{RPM}/liikuja-1.0-1.x86_64.rpm")
    put(new, f"{DEB}/liikuja_1.1-1_amd64.deb")
    pools.expect_carried(str(old), str(new))


@pytest.mark.parametrize("lost, releases, message", [
    ("liikuja_2.0-1_amd64.deb", [], "{path} is of version 2.0, but the folder has no releases/2.0/, its signed list,"
     " and the new tree would lose it: put that release's folder back, or remove its packages"),
    ("liikuja-2.0.1-1.x86_64.rpm", ["2.0"], "{path} is of version 2.0.1, but the folder has no releases/2.0.1/, its"
     " signed list, and the new tree would lose it: put that release's folder back, or remove its packages"),
    ("liikuja_2.0-1_amd64.deb", ["2.0"], "{path} is in no published release's SHA256SUMS as a package of"
     " release/targets, and the new tree would lose it: remove it, or put back the release that lists it"),
    ("notes.txt", [], "{path} is in no published release's SHA256SUMS as a package of release/targets, and the new"
     " tree would lose it: remove it, or put back the release that lists it"),
])
def test_a_package_that_the_new_tree_would_lose_is_refused(tmp_path, lost, releases, message):
    old, new = tmp_path / "my repo", tmp_path / "new"
    put(old, f"{DEB}/liikuja_1.0-1_amd64.deb", f"{pools.pool_of(lost)}/{lost}")
    put(new, f"{DEB}/liikuja_1.0-1_amd64.deb")
    for version in releases:
        (old / "releases" / version).mkdir(parents=True)
    assert refusal_of(pools.expect_carried, str(old), str(new)) == message.format(
        path=shown(f"{old}/{pools.pool_of(lost)}/{lost}"))


def write_record(path, version, epoch):
    path.write_text(f"Format: 1.0\nSource: liikuja\nVersion: {version}\nEnvironment:\n DEBEMAIL=\"a@example.org\"\n"
                    f" DEBFULLNAME=\"A\"\n SOURCE_DATE_EPOCH=\"{epoch}\"\n")


VALIDSIG = "VALIDSIG F00 2023-11-14 {} 0 4 0 22 10 00 F00"
AHEAD = int(time.time()) + 2 * 86400


@pytest.mark.parametrize("stamp, made", [("1700000001", 1700000001), ("20231114T221321", 1700000001)])
def test_a_release_is_dated_by_its_record_and_its_signature(tmp_path, stamp, made):
    write_record(tmp_path / "liikuja-1.0.buildinfo", "1.0", 1700000000)
    lines = ["NEWSIG", VALIDSIG.format(stamp)]
    assert pools.note_dates("1.0", str(tmp_path), lines) == (1700000000, made)


@pytest.mark.parametrize("version, epoch, lines, message", [
    ("1.1", "1700000000", [VALIDSIG.format(1)], "liikuja-1.1.buildinfo is the record of another version"),
    ("1.0", "", [VALIDSIG.format(1)], "liikuja-1.0.buildinfo gives no time as SOURCE_DATE_EPOCH: ''"),
    ("1.0", "17e8", [VALIDSIG.format(1)], "liikuja-1.0.buildinfo gives no time as SOURCE_DATE_EPOCH: 17e8"),
    ("1.0", "1234567890123", [VALIDSIG.format(1)],
     "liikuja-1.0.buildinfo gives no time as SOURCE_DATE_EPOCH: 1234567890123"),
    ("1.0", "1700000000", ["NEWSIG", "GOODSIG F00 A"],
     "gpgv gives no time that the signature of release 1.0 was made at"),
    ("1.0", "1700000000", ["VALIDSIG F00 2023-11-14"],
     "gpgv gives no time that the signature of release 1.0 was made at"),
    ("1.0", str(AHEAD), [VALIDSIG.format(1)], "the record of release 1.0, by its SOURCE_DATE_EPOCH, is dated"
     f" {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(AHEAD))}, ahead of this machine's clock by more than"
     " 86400 seconds"),
])
def test_a_release_without_its_dates_is_refused(tmp_path, version, epoch, lines, message):
    write_record(tmp_path / f"liikuja-{version}.buildinfo", "1.0", epoch)
    assert refusal_of(pools.note_dates, version, str(tmp_path), lines) == message


# Releases signed by a throwaway key, in folders made at test time.


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    require("gpg", "gpg-agent")
    home = tmp_path_factory.mktemp("gnupg")
    os.chmod(home, 0o700)
    environment = {**os.environ, "GNUPGHOME": str(home)}
    gpg = ["gpg", "--batch", "--quiet"]
    subprocess.run([*gpg, "--passphrase", "", "--quick-gen-key", "Releases <releases@example.org>", "ed25519",
                    "sign", "never"], env=environment, check=True, stderr=subprocess.DEVNULL)
    listed = subprocess.run([*gpg, "--with-colons", "--list-keys"], env=environment, check=True,
                            capture_output=True, text=True).stdout
    fingerprint = next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))
    keyring = home / "keys.asc"
    subprocess.run([*gpg, "--armor", "--output", str(keyring), "--export"], env=environment, check=True)
    yield environment, fingerprint, str(keyring)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=environment, check=False)


@pytest.fixture
def run():
    run = lifecycle.Run()
    yield run
    run.stop_groups(list(run.running))


def sign(environment, folder):
    subprocess.run(["gpg", "--batch", "--quiet", "--yes", "--detach-sign", "--armor", "--output",
                    str(folder / "SHA256SUMS.asc"), str(folder / "SHA256SUMS")], env=environment, check=True)


def make_release(folder, key, version, epoch, packages, content="of"):
    """A signed release folder of the version, its record and the packages, and an archive beside them."""
    folder.mkdir(parents=True)
    names = [*packages, f"liikuja-{version}-linux-x86_64.tar.gz"]
    for name in names:
        (folder / name).write_text(f"{name} {content} {version}\n")
    write_record(folder / f"liikuja-{version}.buildinfo", version, epoch)
    lines = []
    for name in sorted([*names, f"liikuja-{version}.buildinfo"]):
        lines.append(f"{subprocess.run(['sha256sum', str(folder / name)], capture_output=True, text=True).stdout[:64]}"
                     f"  {name}\n")
    (folder / "SHA256SUMS").write_text("".join(lines))
    sign(key[0], folder)
    return folder


def few(version):
    return [f"liikuja_{version}-1_amd64.deb", f"liikuja-{version}-1.x86_64.rpm"]


def make_repository(repository, releases):
    """The folder that publish made of the releases: their lists and records, and their packages in the pools."""
    for release in releases:
        version = pools.listed_version(os.listdir(release))
        pools.keep_release(str(release), version, str(repository))
        for name in os.listdir(release):
            if name.endswith((".deb", ".rpm")):
                (repository / pools.pool_of(name)).mkdir(parents=True, exist_ok=True)
                shutil.copy(release / name, repository / pools.pool_of(name) / name)
    return repository


@pytest.fixture
def published(tmp_path, key):
    """A repositories' folder of two releases, a new tree and a work folder."""
    releases = [make_release(tmp_path / f"made-{version}", key, version, epoch, few(version))
                for version, epoch in (("1.0", 1700000000), ("1.1", 1710000000))]
    repository = make_repository(tmp_path / "repo", releases)
    (tmp_path / "tree").mkdir()
    (tmp_path / "work").mkdir()
    return repository, str(tmp_path / "tree"), str(tmp_path / "work")


@pytest.fixture
def private_umask():
    """A umask that leaves what is made to its owner alone, as the modes of the tree must not rely on one."""
    mask = os.umask(0o077)
    yield
    os.umask(mask)


def test_releases_published_before_are_carried_over_with_their_dates(run, key, published, capsys, private_umask):
    repository, tree, work = published
    before = int(time.time())
    carried = pools.carry_over(run, TOP, str(repository), key[2], work, tree, "")
    assert carried.release_epochs == {"1.0": 1700000000, "1.1": 1710000000}
    assert all(before - 60 <= made <= time.time() for made in carried.signature_times.values())
    assert pools.pooled_files(tree) == pools.pooled_files(str(repository)) and len(pools.pooled_files(tree)) == 4
    for path in pools.pooled_files(tree):
        found = os.stat(os.path.join(tree, path))
        epoch = 1700000000 if "1.0" in path else 1710000000
        assert (stat.S_IMODE(found.st_mode), found.st_mtime) == (0o644, epoch)
        assert Path(tree, path).read_bytes() == (repository / path).read_bytes()
    for version in ("1.0", "1.1"):
        kept = Path(tree, "releases", version)
        assert sorted(os.listdir(kept)) == ["SHA256SUMS", "SHA256SUMS.asc", f"liikuja-{version}.buildinfo"]
        assert {stat.S_IMODE(path.stat().st_mode) for path in kept.iterdir()} == {0o644}
    assert capsys.readouterr().out == "".join(
        f"release {version}, published before: its list's signature and every package to prove\n"
        for version in ("1.0", "1.1"))


def test_an_empty_folder_carries_nothing_over(run, tmp_path, key):
    (tmp_path / "repo").mkdir()
    assert pools.carry_over(run, TOP, str(tmp_path / "repo"), key[2], str(tmp_path), str(tmp_path), "") == pools.Carried()


def test_a_folder_of_other_files_is_not_replaced(run, tmp_path, key):
    put(tmp_path / "repo", "notes")
    assert refusal_of(pools.carry_over, run, TOP, str(tmp_path / "repo"), key[2], str(tmp_path), str(tmp_path), "") == (
        f"{tmp_path}/repo holds no published releases (releases/), but other files: name a new or empty folder, or"
        " one that release/publish made")


def test_a_pooled_package_that_does_not_match_its_checksum_is_refused(run, key, published):
    repository, tree, work = published
    (repository / RPM / "liikuja-1.1-1.x86_64.rpm").write_text("another\n")
    assert refusal_of(pools.carry_over, run, TOP, str(repository), key[2], work, tree, "") == (
        f"{repository}/{RPM}/liikuja-1.1-1.x86_64.rpm does not match its checksum in the SHA256SUMS of release 1.1")


def test_a_pooled_package_missing_is_refused(run, key, published):
    repository, tree, work = published
    (repository / DEB / "liikuja_1.0-1_amd64.deb").unlink()
    assert refusal_of(pools.carry_over, run, TOP, str(repository), key[2], work, tree, "") == (
        f"{repository}/{DEB}/liikuja_1.0-1_amd64.deb cannot be read")


def test_a_published_release_folder_with_another_file_is_refused(run, key, published):
    repository, tree, work = published
    (repository / "releases/1.0/extra").write_text("extra\n")
    assert refusal_of(pools.carry_over, run, TOP, str(repository), key[2], work, tree, "") == (
        f"{repository}/releases/1.0 holds other files than SHA256SUMS, its signature and liikuja-1.0.buildinfo")


def test_a_published_record_that_does_not_match_its_checksum_is_refused(run, key, published):
    repository, tree, work = published
    write_record(repository / "releases/1.1/liikuja-1.1.buildinfo", "1.1", 1710000001)
    assert refusal_of(pools.carry_over, run, TOP, str(repository), key[2], work, tree, "") == (
        f"{repository}/releases/1.1/liikuja-1.1.buildinfo does not match its checksum in its SHA256SUMS")


@pytest.mark.parametrize("name", ["1.x", "latest", "1.0 "])
def test_a_releases_folder_of_another_name_is_refused(run, key, published, name):
    repository, tree, work = published
    (repository / "releases" / name).mkdir()
    assert refusal_of(pools.carry_over, run, TOP, str(repository), key[2], work, tree, "") == (
        f"{shown(repository / 'releases' / name)} is no published release: releases/ holds a folder for each"
        " version, named by it, and nothing else")


def test_a_package_left_without_its_release_is_refused(run, key, published):
    repository, tree, work = published
    shutil.rmtree(repository / "releases/1.1")
    assert refusal_of(pools.carry_over, run, TOP, str(repository), key[2], work, tree, "") == (
        f"{repository}/{DEB}/liikuja_1.1-1_amd64.deb is of version 1.1, but the folder has no releases/1.1/, its"
        " signed list, and the new tree would lose it: put that release's folder back, or remove its packages")


def test_a_new_release_is_put_into_the_pools(run, tmp_path, key, published, capsys, private_umask):
    _, tree, work = published
    dist = make_release(tmp_path / "dist", key, "1.2", 1720000000, pools.version_packages(TOP, "1.2"))
    old = pools.Carried({"1.0": 1700000000}, {"1.0": 1700000100})
    carried = pools.publish_release(run, TOP, str(dist), key[2], work, tree, key[1], "the signing key", old)
    assert carried.release_epochs == {"1.0": 1700000000, "1.2": 1720000000}
    assert set(carried.signature_times) == {"1.0", "1.2"} and old.release_epochs == {"1.0": 1700000000}
    assert len(pools.pooled_files(tree)) == 18
    assert {(stat.S_IMODE(found.st_mode), found.st_mtime) for found in (
        os.stat(os.path.join(tree, path)) for path in pools.pooled_files(tree))} == {(0o644, 1720000000)}
    assert {stat.S_IMODE(path.stat().st_mode) for path in Path(tree, "releases/1.2").iterdir()} == {0o644}
    assert capsys.readouterr().out.endswith("release 1.2: its packages in the pools\n")


@pytest.mark.parametrize("content, refused", [("of", False), ("other than", True)])
def test_the_same_version_again_is_kept_only_with_the_same_files(run, tmp_path, key, published, capsys, content,
                                                                   refused):
    _, tree, work = published
    pools.keep_release(str(make_release(tmp_path / "made", key, "1.1", 1710000000, few("1.1"))), "1.1", tree)
    dist = make_release(tmp_path / "dist", key, "1.1", 1710000000, few("1.1"), content)
    old = pools.Carried({"1.1": 1710000000}, {"1.1": 1710000100})
    if refused:
        assert refusal_of(pools.publish_release, run, TOP, str(dist), key[2], work, tree, key[1], "", old) == (
            "version 1.1 is published already, with other files")
        return
    assert pools.publish_release(run, TOP, str(dist), key[2], work, tree, key[1], "", old) == old
    assert capsys.readouterr().out.endswith("version 1.1 is published already, with the same files\n")


def test_a_release_signed_by_another_key_than_the_repositories_is_refused(run, tmp_path, key, published):
    _, tree, work = published
    dist = make_release(tmp_path / "dist", key, "1.2", 1720000000, few("1.2"))
    assert refusal_of(pools.publish_release, run, TOP, str(dist), key[2], work, tree, "0" * 40, "", pools.Carried()) == (
        f"the release is signed by {key[1]}, not by {'0' * 40}, the key that signs the repositories")


def test_a_new_release_without_a_package_of_the_targets_is_refused(run, tmp_path, key, published):
    _, tree, work = published
    dist = make_release(tmp_path / "dist", key, "1.2", 1720000000, few("1.2"))
    assert refusal_of(pools.publish_release, run, TOP, str(dist), key[2], work, tree, key[1], "", pools.Carried()) == (
        "the SHA256SUMS of release 1.2 lists no liikuja_1.2-1_arm64.deb")
