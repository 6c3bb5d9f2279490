"""The OpenPGP keys that CI's proofs sign with, each in a GnuPG home of its
own, made for the run for the maintainer's name and address."""

import dataclasses
import os
import shutil
import subprocess


@dataclasses.dataclass(frozen=True)
class Keys:
    folder: str
    maintainer: object  # accounts.Maintainer

    def home(self, name):
        return os.path.join(self.folder, name)

    def make(self, name, validity="1d", faked_time=None, passphrase=""):
        """Makes the key `name`, valid for `validity` from now, or from
        `faked_time` (gpg's yyyymmddThhmmss); with a passphrase, asked for
        through gpg's loopback. Returns its GnuPG home."""
        home = self.home(name)
        options = ["--pinentry-mode", "loopback"] if passphrase else []
        if faked_time:
            options += ["--faked-system-time", faked_time]
        # The name as UTF-8, which gpg would otherwise take in the C locale's charset.
        script = ('mkdir -m 700 "$1" && GNUPGHOME=$1 gpg --batch --quiet --utf8-strings --passphrase "$2" '
                  '"${@:4}" --quick-generate-key "$DEBFULLNAME <$DEBEMAIL>" ed25519 sign "$3" 2>/dev/null && '
                  'gpgconf --homedir "$1" --kill all')
        done = self.maintainer.run(["bash", "-c", script, "sh", home, passphrase, validity, *options])
        assert done.returncode == 0, f"gpg makes no key {name}: {done.stderr}"
        return home

    def export(self, name, path=None):
        """The public key of `name`, armored, written to path where given."""
        done = self.maintainer.run(["gpg", "--armor", "--export"], env={"GNUPGHOME": self.home(name)})
        assert done.returncode == 0 and done.stdout, f"gpg exports no key {name}: {done.stderr}"
        if path:
            with open(path, "w") as out:
                out.write(done.stdout)
        return done.stdout

    def sign(self, name, file, *options):
        """Signs the file with the key `name`, detached and armored, beside it."""
        done = self.maintainer.run(["gpg", "--batch", "--yes", "--armor", "--detach-sign", *options, file],
                                   env={"GNUPGHOME": self.home(name)})
        assert done.returncode == 0, f"gpg cannot sign {file} with {name}: {done.stderr}"

    def stop_agents(self):
        """Stops every key's gpg-agent, which would hold its home's sockets."""
        if not os.path.isdir(self.folder):
            return
        for name in os.listdir(self.folder):
            home = self.home(name)
            if os.path.isdir(home):
                subprocess.run(["runuser", "-u", self.maintainer.name, "--", "gpgconf", "--homedir", home,
                                "--kill", "all"], capture_output=True, check=False)

    def remove(self):
        self.stop_agents()
        shutil.rmtree(self.folder, ignore_errors=True)
