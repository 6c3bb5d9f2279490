"""The release tools tell what they lack from what is wrong: a key
whose passphrase gpg cannot ask for from no key at all, a gpgv that cannot be
started from a bad signature; and the rebuild names what it needs. Each run
without a terminal, as from cron or CI."""

import dataclasses
import os
import re
import shutil
import subprocess

import pytest

# Where the refused runs would publish, the maintainer's, and the path their URL names.
UNREADY = "/tmp/liikuja-unready"
SERVED = "/srv/liikuja"


@dataclasses.dataclass(frozen=True)
class Setting:
    top: str
    checkout: str
    dist: str
    maintainer: object  # accounts.Maintainer
    keys: object  # keys.Keys

    def publish(self):
        return [f"{self.checkout}/release/publish", "--url", f"file://{SERVED}", self.dist, f"{UNREADY}/tree"]


# Each case's run, to its end; setsid -w leaves it without a terminal.
def make_release_asking(s):
    return s.maintainer.run(["setsid", "-w", f"{s.checkout}/release/make-release"],
                            env={"GNUPGHOME": s.keys.home("passphrase")})


def publish_asking(s):
    return s.maintainer.run(["setsid", "-w", *s.publish()], env={"GNUPGHOME": s.keys.home("passphrase")})


def publish_without_a_key(s):
    return s.maintainer.run(["setsid", "-w", *s.publish()], env={"GNUPGHOME": s.keys.home("none")})


def verify_without_gpgv(s):
    return s.maintainer.account.run([f"{s.top}/release/verify-release", "--keyring", f"{s.keys.folder}/signing.asc",
                                     s.dist], without="gpgv")


def rebuild_without_gpgv(s):
    return s.maintainer.account.run([f"{s.checkout}/release/rebuild-release", "--keyring",
                                     f"{s.keys.folder}/signing.asc", s.dist], without="gpgv")


def publish_without_gpgv(s):
    return s.maintainer.account.run(s.publish(), without="gpgv")


# Each case, what its refusal must say, and what it must not, which the other cause would say.
UNREADY_CASES = [
    pytest.param(make_release_asking, "passphrase", "no secret key",
                 id="make-release-with-a-key-that-asks-for-its-passphrase"),
    pytest.param(publish_asking, "passphrase", "no secret key", id="publish-with-a-key-that-asks-for-its-passphrase"),
    pytest.param(publish_without_a_key, "no secret key of <{email}> signs here", "passphrase",
                 id="publish-without-a-key"),
    pytest.param(verify_without_gpgv, "install the Debian packages gpgv", "signature", id="verify-release-without-gpgv"),
    pytest.param(rebuild_without_gpgv, "install the Debian packages gpgv", "signature",
                 id="rebuild-release-without-gpgv"),
    pytest.param(publish_without_gpgv, "install the Debian packages gpgv", "signature", id="publish-without-gpgv"),
]


def stop_agents(maintainer, *homes):
    for home in homes:
        subprocess.run(["runuser", "-u", maintainer.name, "--", "gpgconf", "--homedir", home, "--kill", "all"],
                       capture_output=True, check=False)


@pytest.fixture(scope="module")
def setting(top, checkout, first_release, maintainer, keys):
    """The folder to publish into, empty; the maintainer's key with a
    passphrase that no one gives, and a GnuPG home with no key."""
    shutil.rmtree(UNREADY, ignore_errors=True)
    os.mkdir(UNREADY, 0o755)
    shutil.chown(UNREADY, maintainer.name)
    keys.make("passphrase", passphrase="never given")
    none = keys.home("none")
    if not os.path.isdir(none):
        os.mkdir(none, 0o700)
        shutil.chown(none, maintainer.name)
    yield Setting(top, checkout, first_release.dist, maintainer, keys)
    # Only these homes' agents: the signing key's may be signing the second release.
    stop_agents(maintainer, keys.home("passphrase"), none)
    shutil.rmtree(UNREADY, ignore_errors=True)


def case_name(request):
    """The row's id, as the sentence it reads as."""
    return request.node.name[len(request.node.originalname) + 1:-1].replace("-", " ")


@pytest.mark.parametrize("case, expected, wrong", UNREADY_CASES)
def test_the_tools_refuse_what_they_lack_by_its_own_cause(case, expected, wrong, request, setting):
    expected = expected.format(email=setting.maintainer.email)
    told = case_name(request)
    done = case(setting)
    errors = done.stderr
    assert done.returncode != 0, f"{told} succeeds"
    assert expected in errors and wrong not in errors, \
        f"{told} does not say \"{expected}\" without \"{wrong}\", but: {errors}"
    left = os.listdir(UNREADY)
    assert not left, f"{told} leaves {left}"
    print(f"{told}: refused: {next(line for line in errors.splitlines() if expected in line)}")


def lines(done, what):
    assert done.returncode == 0, f"{what} fails: {done.stderr}"
    return done.stdout.splitlines()


def test_rebuild_release_names_what_a_rebuild_needs(top, checkout, maintainer):
    """gpg and gpgv, which prove the release, and every package that
    release/make-release --prerequisites names but those that only sign it,
    one a line."""
    account = maintainer.account
    named = lines(account.run([f"{checkout}/release/rebuild-release", "--prerequisites"]),
                  "release/rebuild-release --prerequisites")
    odd = [name for name in named if not re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", name)]
    assert not odd, f"release/rebuild-release --prerequisites names what is no Debian package: {odd}"
    making = lines(account.run([f"{checkout}/release/make-release", "--prerequisites"]),
                   "release/make-release --prerequisites")
    signing = lines(subprocess.run([f"{top}/release/tables", "packages", "signing"], capture_output=True, text=True),
                    "release/tables packages signing")
    short = sorted(({"gpg", "gpgv"} | set(making) - set(signing)) - set(named))
    assert not short, f"release/rebuild-release --prerequisites does not name {' '.join(short)}"
    print(f"release/rebuild-release --prerequisites: {len(named)} packages, gpg, gpgv and all that builds")
