"""release/verify-release as the maintainer proves it: the genuine release
passes, with a secret in its environment that it shows nowhere; every
damaged or hostile copy, and a release folder or keyring that is no plain
folder or file, is refused with a message that names what is wrong; and the
packages' checkers find no fault with the release's packages."""

import os
import shutil
import subprocess
import time

import pytest

import damages
from damages import Copy, repacked_with

# The copies sit at a path with a space and brackets, beside one whose name
# those brackets would match as a pattern.
DAMAGED = "/tmp/liikuja damaged [x]"
DECOY = "/tmp/liikuja damaged x"
KEYRING = "/tmp/liikuja-keyring.asc"
# Long enough for a proof that runs a program in a sandbox; a refusal that
# waits on a FIFO or a device for ever takes longer.
REFUSAL_LIMIT = 120


def verifier(top):
    return f"{top}/release/verify-release"


@pytest.fixture(scope="session")
def secret():
    """A value in the maintainer's environment as it proves a release,
    which must show in nothing that the proofs print."""
    return os.urandom(16).hex()


@pytest.fixture(scope="session")
def bad_keys(keys):
    """The maintainer's keys beside those that sign: one to be revoked once
    it has signed, one made long ago that expired a day later, and one good
    for two years, which a signature dated a year ahead is by."""
    keys.make("revoked", validity="1y")
    keys.make("expired", faked_time="20200101T000000")
    keys.make("lasting", validity="2y")
    yield keys
    keys.stop_agents()


@pytest.fixture(scope="session")
def decoy(first_release):
    shutil.rmtree(DECOY, ignore_errors=True)
    shutil.copytree(first_release.dist, DECOY)
    yield DECOY
    shutil.rmtree(DECOY, ignore_errors=True)


def remove_copy():
    for path in (DAMAGED, KEYRING, f"{DAMAGED}.out"):
        damages.remove(path)


@pytest.fixture
def copy(first_release, bad_keys, decoy, top):
    """A copy of the release that every account can change, with a copy of
    the signing key's keyring to prove it with."""
    del decoy  # there beside it
    remove_copy()
    shutil.copytree(first_release.dist, DAMAGED)
    subprocess.run(["chmod", "-R", "a+rwX", DAMAGED], check=True)
    shutil.copyfile(f"{bad_keys.folder}/signing.asc", KEYRING)
    os.chmod(KEYRING, 0o666)
    yield Copy(DAMAGED, KEYRING, bad_keys, top)
    remove_copy()


def test_verify_release_proves_the_genuine_release_and_shows_no_secret(subordinate_ids, first_release, maintainer,
                                                                      keys, secret, top):
    """With TMPDIR a folder of the maintainer's own, mode 700, and a secret
    in its environment: neither may change the proof, nor the secret show."""
    # Subordinate ids first: usermod changes no account that runs a process,
    # as the signing key's agent does once a release is made.
    del subordinate_ids  # its sandboxes need them
    folder = f"{maintainer.home}/tmp"
    made = maintainer.account.run(["mkdir", "-p", "-m", "700", folder])
    assert made.returncode == 0, f"the maintainer cannot make {folder}: {made.stderr}"
    proven = maintainer.account.run([verifier(top), "--keyring", f"{keys.folder}/signing.asc", first_release.dist],
                                    env={"TMPDIR": folder, "LIIKUJA_TEST_SECRET": secret}, stderr=subprocess.STDOUT)
    print(proven.stdout)
    assert proven.returncode == 0, f"release/verify-release fails the signed release:\n{proven.stdout}"
    assert secret not in proven.stdout, "release/verify-release shows the maintainer's environment"
    print(f"proven with TMPDIR={folder}, mode 700, and a secret in its environment, which it shows nowhere")


# Each damaged or hostile copy, by its name, and the damage that makes it,
# which returns what the refusal must name.
DAMAGES = [
    ("changed_after_its_checksum", damages.changed_after_its_checksum),
    ("repacked_with needs_a_loader", repacked_with(damages.needs_a_loader)),
    ("repacked_with writes_other_lines", repacked_with(damages.writes_other_lines)),
    ("without_the_manual_page", damages.without_the_manual_page),
    ("signed_by_another_key", damages.signed_by_another_key),
    ("signed_by_a_revoked_key", damages.signed_by_a_revoked_key),
    ("signed_by_an_expired_key", damages.signed_by_an_expired_key),
    ("changed_after_signing", damages.changed_after_signing),
    ("unsigned", damages.unsigned),
    ("unlisted_beside_its_checksums", damages.unlisted_beside_its_checksums),
    ("unlisted_with_an_escape", damages.unlisted_with_an_escape),
    ("sums_a_fifo", damages.sums_a_fifo),
    ("keyring_a_device", damages.keyring_a_device),
    ("a_link", damages.a_link),
    ("signed_with_sha1", damages.signed_with_sha1),
    ("signed_with_md5", damages.signed_with_md5),
    ("signed_as_text", damages.signed_as_text),
    ("signed_twice", damages.signed_twice),
    ("signed_ahead", damages.signed_ahead),
    ("sums_oversized", damages.sums_oversized),
    ("signature_oversized", damages.signature_oversized),
    ("keyring_a_folder", damages.keyring_a_folder),
    ("repacked_with linked_to_the_host", repacked_with(damages.linked_to_the_host)),
    ("repacked_with a_device", repacked_with(damages.a_device)),
    ("control_a_fifo", damages.control_a_fifo),
    ("repacked_with prints_its_environment", repacked_with(damages.prints_its_environment)),
    ("too_many_files", damages.too_many_files),
]


def case_id(name):
    return name.replace("_", "-").replace(" ", "-")


@pytest.mark.parametrize(("case", "damage"), [pytest.param(name, damage, id=case_id(name)) for name, damage in DAMAGES])
def test_verify_release_refuses_a_damaged_release_and_names_what_is_wrong(subordinate_ids, case, damage, copy,
                                                                        maintainer, secret, top):
    del subordinate_ids  # as a user who could prove it otherwise
    named = damage(copy)
    start = time.monotonic()
    refused = maintainer.account.run(["timeout", str(REFUSAL_LIMIT), verifier(top), "--keyring", copy.keyring,
                                      copy.folder], env={"LIIKUJA_TEST_SECRET": secret},
                                     timeout=REFUSAL_LIMIT + 30)
    took = time.monotonic() - start
    with open(f"{DAMAGED}.out", "w", errors="surrogateescape") as out:
        out.write(refused.stdout)
    errors = refused.stderr
    assert refused.returncode != 0, f"release/verify-release takes a release whose {named} is {case}"
    assert refused.returncode != 124, \
        f"release/verify-release does not refuse a release whose {named} is {case} in {REFUSAL_LIMIT} s: {errors}"
    assert named in errors, f"release/verify-release does not name {named}, but says: {errors}"
    assert secret not in errors and secret not in refused.stdout, \
        f"release/verify-release, refusing a release whose {named} is {case}, shows the maintainer's environment: " \
        f"{errors}"
    print(f"{case}: refused in {took:.0f} s: {errors.splitlines()[0] if errors else ''}")


# A release folder and a keyring that are no plain folder and file, neither
# read, let alone copied: what is given, and what the refusal must say.
UNBOUNDED = [
    pytest.param("/proc as a release", lambda keys, dist: ["--keyring", f"{keys.folder}/signing.asc", "/proc"],
                 "/proc holds", id="proc-as-the-release-folder"),
    pytest.param("/usr as a keyring", lambda keys, dist: ["--keyring", "/usr", dist],
                 "/usr is a directory", id="usr-as-the-keyring"),
]


@pytest.mark.parametrize(("given", "arguments", "expected"), UNBOUNDED)
def test_verify_release_refuses_what_is_no_plain_folder_or_file_in_moments(subordinate_ids, given, arguments, expected,
                                                                          first_release, maintainer, keys, top):
    del subordinate_ids  # as a user who could prove a release otherwise
    refused = maintainer.account.run(["timeout", "30", verifier(top), *arguments(keys, first_release.dist)],
                                     timeout=60)
    assert refused.returncode != 0, f"release/verify-release takes {given}"
    assert expected in refused.stderr, f"release/verify-release, given {given}, says: {refused.stderr}"
    print(f"{given}: refused: {refused.stderr.splitlines()[0]}")


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True).stdout


@pytest.mark.parametrize("checker", ["lintian", "rpmlint"])
def test_the_checkers_find_no_fault_with_any_package_of_the_release(checker, first_release, top, tmp_path):
    """Every package of the release, for each architecture, as the build's
    own tests check those of one."""
    report = subprocess.run(
        ["cmake", f"-Dcheck={checker}", f"-Dfolder={first_release.dist}", f"-Dscratch={tmp_path}",
         f"-Dlintian={shutil.which('lintian')}", f"-Drpmlint={shutil.which('rpmlint')}",
         "-Drpmlint_config=packaging/rpmlint.toml", "-Dpackager_named=ON", "-P", "tests/checks/package.cmake"],
        cwd=top, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="surrogateescape")
    assert report.returncode == 0, f"{checker} finds fault with the release's packages:\n{report.stdout}"
    found = [line for line in report.stdout.splitlines() if "no error and no warning" in line
             or "errors, 0 warnings" in line]
    print(f"{checker} {package_version(checker)}: {found[0] if found else report.stdout}")
