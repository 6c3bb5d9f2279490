"""Ways to damage a copy of a release, as a download, a build or an
attacker could, one function each: each takes the Copy and returns what a
refusal of it must name. Those that change SHA256SUMS sign it again, but for
the few that show what comes of not doing so. Also the helpers that repack
its archive and its Debian package, for the proofs of hostile releases."""

import dataclasses
import datetime
import os
import shutil
import stat
import subprocess

from releases import named_file, resum


@dataclasses.dataclass(frozen=True)
class Copy:
    """A copy of a release to damage, the keyring its proof is given (a copy
    of the signing key's, which a damage may replace), the run's keys, and
    the checkout CI runs from."""

    folder: str
    keyring: str
    keys: object  # keys.Keys
    top: str

    def path(self, name):
        return os.path.join(self.folder, name)

    @property
    def sums(self):
        return self.path("SHA256SUMS")


def x86_64_archive(copy):
    return os.path.basename(named_file(copy.folder, "liikuja-*-linux-x86_64.tar.gz"))


def amd64_package(copy):
    return os.path.basename(named_file(copy.folder, "liikuja_*_amd64.deb"))


def sign_with(copy, key, *options):
    """Signs SHA256SUMS anew with the maintainer's key `key`, with gpg's options."""
    copy.keys.sign(key, copy.sums, *options)


def keyring_of(copy, key):
    """Makes the public key of `key` the keyring the copy is proven with."""
    copy.keys.export(key, copy.keyring)


def remove(path):
    """Removes whatever is at the path, a folder, a link or a file."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


# The program of the x86-64 archive changed, each change taking its path.

def needs_a_loader(program):
    shutil.copyfile("/bin/true", program)


def writes_other_lines(program):
    with open(program, "rb") as old:
        data = old.read()
    with open(program, "wb") as new:
        new.write(data.replace(b" - ", b" + "))


def linked_to_the_host(program):
    os.remove(program)
    os.symlink("/etc/shadow", program)


def a_device(program):
    os.remove(program)
    os.mknod(program, stat.S_IFCHR | 0o666, os.makedev(1, 3))


def compiled(program, source):
    """The C program `source`, built static, so that it needs no loader."""
    subprocess.run(["cc", "-static", "-O", "-x", "c", "-o", program, "-"], input=source, text=True, check=True)


def prints_its_environment(program):
    # Its refusal would show a secret of the environment it was run in.
    compiled(program, """#include <stdio.h>
extern char **environ;
int main(void) { for (char **name = environ; *name; name++) puts(*name); return 0; }
""")


def makes_files(program):
    # Empty files without end, as many as the disk takes.
    compiled(program, """#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
int main(void) {
    char name[32];
    for (long i = 0;; i++) sprintf(name, "/%ld", i), close(open(name, O_CREAT | O_WRONLY, 0644));
}
""")


def repacked_with(change):
    """The damage that repacks the x86-64 archive with its program changed
    by `change`, signed anew; it names the archive."""

    def repacked(copy):
        archive = x86_64_archive(copy)
        folder = archive[: -len(".tar.gz")]
        subprocess.run(["tar", "-xzf", archive], cwd=copy.folder, check=True)
        change(os.path.join(copy.folder, folder, "bin", "liikuja"))
        subprocess.run(["tar", "-czf", archive, folder], cwd=copy.folder, check=True)
        shutil.rmtree(copy.path(folder))
        resum(copy.folder, copy.keys)
        return archive

    repacked.__name__ = f"repacked_with_{change.__name__}"
    return repacked


def package_repacked_with(folder, change):
    """Repacks the amd64 Debian package of the release in the folder with
    `change` done to its unpacked tree, whose path it takes; not signed anew."""
    package = named_file(folder, "liikuja_*_amd64.deb")
    unpacked = os.path.join(folder, "unpacked")
    subprocess.run(["dpkg-deb", "--raw-extract", package, unpacked], check=True)
    change(unpacked)
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", unpacked, package], stdout=subprocess.DEVNULL,
                   check=True)
    shutil.rmtree(unpacked)


def remove_manual_page(unpacked):
    shutil.rmtree(os.path.join(unpacked, "usr", "share", "man"))


def sandbox_files(top):
    """How many files a sandbox's root may hold, as release/verify-release's
    sandbox module has it, read in a child as the tool would read it."""
    script = ("import sys; sys.path.insert(0, sys.argv[1])\n"
              "from liikuja_release import sandbox; print(sandbox.CONFINES.files)")
    done = subprocess.run(["/usr/bin/python3", "-IB", "-c", script, f"{top}/release"], capture_output=True,
                          text=True, check=True)
    return int(done.stdout)


# The damages themselves.

def changed_after_its_checksum(copy):
    archive = x86_64_archive(copy)
    with open(copy.path(archive), "a") as data:
        data.write("\n")
    return archive


def without_the_manual_page(copy):
    package_repacked_with(copy.folder, remove_manual_page)
    resum(copy.folder, copy.keys)
    return amd64_package(copy)


def signed_by_another_key(copy):
    sign_with(copy, "other")
    return "SHA256SUMS.asc"


def revoke(copy, key):
    """Revokes the key, once it has signed, with the revocation gpg keeps of
    each key it makes, marked there so that no one imports it by chance."""
    script = ('sed "s/^:-----BEGIN/-----BEGIN/" "$1"/openpgp-revocs.d/*.rev | '
              'GNUPGHOME=$1 gpg --batch --quiet --import 2>/dev/null')
    done = copy.keys.maintainer.run(["sh", "-c", script, "sh", copy.keys.home(key)])
    assert done.returncode == 0, f"gpg does not revoke the key {key}: {done.stderr}"


def signed_by_a_revoked_key(copy):
    sign_with(copy, "revoked")
    revoke(copy, "revoked")
    keyring_of(copy, "revoked")
    return "revoked"


def signed_by_an_expired_key(copy):
    # Half a day after the key was made, long ago, for a day.
    sign_with(copy, "expired", "--faked-system-time", "20200101T120000")
    keyring_of(copy, "expired")
    return "expired"


def changed_after_signing(copy):
    with open(copy.sums, "rb") as old:
        data = old.read()
    # The first character of the first checksum, another.
    if data[:1] == b"0":
        data = b"1" + data[1:]
    elif data[:1] not in (b"", b"\n"):
        data = b"0" + data[1:]
    with open(copy.sums, "wb") as new:
        new.write(data)
    return "SHA256SUMS.asc"


def unsigned(copy):
    os.remove(copy.path("SHA256SUMS.asc"))
    return "SHA256SUMS.asc"


def unlisted_beside_its_checksums(copy):
    shutil.copyfile(copy.path(amd64_package(copy)), copy.path("SHA256SUMS.deb"))
    return "SHA256SUMS.deb"


def unlisted_with_an_escape(copy):
    # Named to slip past a check that reads the name's escape as a letter.
    shutil.copyfile(copy.path(amd64_package(copy)), copy.path("\\154iikuja_1.0.0-1_amd64.deb"))
    return "154iikuja"


def sums_a_fifo(copy):
    # Which a reader would wait on for ever.
    os.remove(copy.sums)
    os.mkfifo(copy.sums)
    return "SHA256SUMS"


def keyring_a_device(copy):
    os.remove(copy.keyring)
    os.symlink("/dev/zero", copy.keyring)
    return copy.keyring


def a_link(copy):
    os.symlink("/etc/passwd", copy.path("liikuja-notes"))
    return "liikuja-notes"


def signed_with_sha1(copy):
    sign_with(copy, "signing", "--digest-algo", "SHA1")
    return "SHA-1"


def signed_with_md5(copy):
    sign_with(copy, "signing", "--digest-algo", "MD5")
    return "MD5"


def signed_as_text(copy):
    sign_with(copy, "signing", "--textmode")
    return "class 01"


def signed_twice(copy):
    """Signed by the signing key and by another, both in the keyring."""
    both = copy.path("both.asc")
    sign_with(copy, "signing", "--output", both)
    sign_with(copy, "other")
    with open(copy.path("SHA256SUMS.asc"), "rb") as other, open(both, "ab") as out:
        out.write(other.read())
    os.replace(both, copy.path("SHA256SUMS.asc"))
    keyring_of(copy, "other")
    with open(f"{copy.keys.folder}/signing.asc", "rb") as signing, open(copy.keyring, "ab") as out:
        out.write(signing.read())
    return "more than one signature"


def a_year_ahead():
    now = datetime.datetime.now(datetime.timezone.utc)
    try:
        ahead = now.replace(year=now.year + 1)
    except ValueError:  # 29 February, as date's "+1 year" has it
        ahead = now.replace(year=now.year + 1, month=3, day=1)
    return ahead.strftime("%Y%m%dT%H%M%S")


def signed_ahead(copy):
    """Signed by a key good then, but dated a year ahead."""
    sign_with(copy, "lasting", "--faked-system-time", a_year_ahead())
    keyring_of(copy, "lasting")
    return "ahead of this machine's clock"


def sums_oversized(copy):
    # Sparse, larger than any reader should take in.
    os.truncate(copy.sums, 50 * 2**30)
    return "SHA256SUMS is larger than"


def signature_oversized(copy):
    os.truncate(copy.path("SHA256SUMS.asc"), 2**30)
    return "SHA256SUMS.asc is larger than"


def keyring_a_folder(copy):
    os.remove(copy.keyring)
    os.mkdir(copy.keyring)
    return f"{copy.keyring} is a directory"


def control_a_fifo(copy):
    """A signed Debian package whose control member is a FIFO, which
    dpkg-deb would wait on for ever."""
    package = amd64_package(copy)
    work = copy.path("fifo")
    os.mkdir(work)
    subprocess.run(["ar", "x", copy.path(package)], cwd=work, check=True)
    for member in os.listdir(work):
        if member.startswith("control.tar."):
            os.remove(os.path.join(work, member))
    os.mkdir(os.path.join(work, "control"))
    os.mkfifo(os.path.join(work, "control", "control"))
    subprocess.run(["tar", "-cJf", "control.tar.xz", "-C", "control", "."], cwd=work, check=True)
    (data,) = (name for name in os.listdir(work) if name.startswith("data.tar."))
    subprocess.run(["ar", "rc", copy.path(f"{package}.new"), "debian-binary", "control.tar.xz", data], cwd=work,
                   check=True)
    os.replace(copy.path(f"{package}.new"), copy.path(package))
    shutil.rmtree(work)
    resum(copy.folder, copy.keys)
    return package


def too_many_files(copy):
    repacked_with(makes_files)(copy)
    return f"more than {sandbox_files(copy.top)} files"
