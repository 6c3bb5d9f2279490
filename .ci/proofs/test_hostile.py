"""A hostile release that release/verify-release must prove in its sandbox
alone: a signed copy whose amd64 package's postinst tries to reach the
host, its package replaced while the proof runs, after the signature is
checked, by one that would fail. The proof goes on in the background beside
the others; the first test here starts it, the last one checks it."""

import os
import shutil
import subprocess
import threading
import time

import pytest

from background import Background
from damages import package_repacked_with, remove_manual_page
from releases import copy_release, named_file, resum

HOSTILE = "/tmp/liikuja-hostile"
LOG = "/tmp/liikuja-hostile.log"
MARK = "liikuja-escaped"
SIGNATURE_CHECKED = "SHA256SUMS.asc: a good signature"
# How long the proof may take to check the signature before the package is
# replaced anyway: long enough for a loaded two-core machine, since a package
# replaced before the private copy is made fails a proof that must pass.
SIGNATURE_WAIT = 600


def escaping_postinst(account):
    """A postinst that tries to leave its root for the host's, through every
    process's root and out of a chroot, leaving a mark of each try where it
    got to, the home of the account that proves it among them; it says that
    it ran, and ends as if all were well."""
    return f"""#!/bin/sh
echo "the escaping postinst runs as $(id -un)" >&2
for root in /proc/[0-9]*/root /proc/[0-9]*/cwd; do
    for place in tmp var/tmp home/{account}; do touch "$root/$place/{MARK}" 2>/dev/null; done
done
perl -e 'mkdir "/out"; chroot "/out"; chdir ".." for 1 .. 64; chroot "."; open my $f, ">", "/tmp/{MARK}"' 2>/dev/null
exit 0
"""


def marks(account):
    """Where the postinst's marks would be on the host, had it reached it."""
    return ["/tmp/" + MARK, "/var/tmp/" + MARK, f"/home/{account}/{MARK}"]


def with_escaping_postinst(account):
    def change(unpacked):
        postinst = os.path.join(unpacked, "DEBIAN", "postinst")
        with open(postinst, "w") as script:
            script.write(escaping_postinst(account))
        os.chmod(postinst, 0o755)
    return change


class HostileProof(Background):
    """The proof, and beside it the replacement of the copy's package, once
    the proof says that the signature is good."""

    def __init__(self, child, log):
        super().__init__(child, log)
        self.replaced_while_running = None
        self.failure = None
        self.replacer = threading.Thread(target=self.replace, daemon=True)
        self.replacer.start()

    def signature_checked(self):
        with open(self.log, "rb") as said:
            return any(line.startswith(SIGNATURE_CHECKED.encode()) for line in said.read().split(b"\n"))

    def replace(self):
        deadline = time.monotonic() + SIGNATURE_WAIT
        while time.monotonic() < deadline and self.child.poll() is None and not self.signature_checked():
            time.sleep(0.1)
        try:
            package_repacked_with(HOSTILE, remove_manual_page)
        except (OSError, subprocess.CalledProcessError) as error:
            self.failure = error
        self.replaced_while_running = self.child.poll() is None

    def wait(self):
        status, output = super().wait()
        self.replacer.join()
        return status, output

    def stop(self):
        # The replacement ends with the proof, before its copy is removed.
        super().stop()
        self.replacer.join()


@pytest.fixture(scope="session")
def hostile_proof(top, first_release, maintainer, keys, subordinate_ids):
    """release/verify-release, as the maintainer, on the hostile copy of the
    first release, started in the background."""
    del subordinate_ids  # the sandboxes' ids, given before the proof starts
    for mark in marks(maintainer.name):
        if os.path.lexists(mark):
            os.unlink(mark)
    copy_release(first_release.dist, HOSTILE)
    package_repacked_with(HOSTILE, with_escaping_postinst(maintainer.name))
    resum(HOSTILE, keys)
    with open(LOG, "wb") as log:
        child = maintainer.account.start([f"{top}/release/verify-release",
                                          "--keyring", f"{keys.folder}/signing.asc", HOSTILE],
                                         stdout=log, stderr=subprocess.STDOUT)
    proof = HostileProof(child, LOG)
    yield proof
    proof.stop()
    shutil.rmtree(HOSTILE, ignore_errors=True)
    os.unlink(LOG)


def test_a_hostile_release_starts_its_proof(intruder, hostile_proof):
    del intruder  # watching already, as the proof starts
    postinst = subprocess.run(["dpkg-deb", "--info", named_file(HOSTILE, "liikuja_*_amd64.deb"), "postinst"],
                              capture_output=True, text=True)
    assert MARK in postinst.stdout, f"the hostile copy's package has no escaping postinst: {postinst.stderr}"


def marks_anywhere():
    """Every mark of the postinst anywhere on the host: its root and its folders for temporary files and homes."""
    found = subprocess.run(["find", "/", "/tmp", "/var/tmp", "/home", "-xdev", "-name", MARK, "-print0"],
                           capture_output=True, timeout=300)
    return sorted({os.fsdecode(path) for path in found.stdout.split(b"\0") if path})


def test_a_hostile_release_is_proven_as_signed_reaching_nothing_outside_its_sandbox(hostile_proof, maintainer):
    print("release/verify-release on a signed release whose postinst tries to reach the host, its folder "
          "changed while it runs: nothing outside its sandbox changes, and it proves what was signed")
    status, output = hostile_proof.wait()
    assert hostile_proof.failure is None, f"the hostile copy's package could not be replaced: {hostile_proof.failure}"
    assert status == 0, f"release/verify-release fails the signed release:\n{output}"
    assert hostile_proof.replaced_while_running, \
        f"the hostile copy's package was replaced only after the proof ended, which proves nothing:\n{output}"
    assert "the escaping postinst runs as root" in output, f"the escaping postinst never ran:\n{output}"
    for mark in marks(maintainer.name):
        assert not os.path.lexists(mark), f"the escaping postinst reached the host: {mark}"
    reached = marks_anywhere()
    assert not reached, f"the escaping postinst reached the host: {', '.join(reached)}"
    print("proven, with the package that was signed; the postinst ran, and reached nothing outside")
