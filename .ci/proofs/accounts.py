"""The accounts that CI's proofs run the release tools as: ordinary users,
each started in a clean environment, and, for a case, without a program or
with TMPDIR on a tmpfs of its own."""

import dataclasses
import os
import shutil
import subprocess

# PATH as a fresh login has it, and nothing else of root's environment.
PATH = "/usr/bin:/bin"


@dataclasses.dataclass(frozen=True)
class Account:
    name: str

    @property
    def home(self):
        return f"/home/{self.name}"

    def command(self, args, env=None, without=None, tmpfs=None):
        """The command line that runs args as this account: in a clean
        environment with HOME, PATH, CMAKE_BUILD_PARALLEL_LEVEL and env; where
        `without` names a program, with it unable to start (/dev/null mounted
        over it); where `tmpfs` names a folder, with a tmpfs of its own there
        as TMPDIR. Each in a mount namespace that ends with the command."""
        wrap = []
        if without:
            program = shutil.which(without)
            wrap += ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null "$1" && shift && exec "$@"', "sh", program]
        variables = {"HOME": self.home, "PATH": PATH}
        if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ:
            variables["CMAKE_BUILD_PARALLEL_LEVEL"] = os.environ["CMAKE_BUILD_PARALLEL_LEVEL"]
        if tmpfs:
            os.makedirs(tmpfs, exist_ok=True)
            wrap += ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o mode=1777 liikuja "$1" && shift && exec "$@"',
                     "sh", tmpfs]
            variables["TMPDIR"] = tmpfs
        variables.update(env or {})
        return [*wrap, "runuser", "-u", self.name, "--", "env", "-i",
                *(f"{name}={value}" for name, value in variables.items()), *args]

    def run(self, args, env=None, without=None, tmpfs=None, input=None, timeout=None, check=False, **options):
        """Runs args as this account to its end; its status, output and errors,
        as text, unless stdout or stderr is given."""
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        stdin = subprocess.DEVNULL if input is None else None
        return subprocess.run(self.command(args, env, without, tmpfs), input=input, stdin=stdin,
                              timeout=timeout, check=check, text=True, errors="surrogateescape", **options)

    def start(self, args, env=None, **options):
        """Starts args as this account, in a process group of its own."""
        options.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.command(args, env), process_group=0, **options)


def ensure_account(name):
    """The account of the name, made with a home where it is not there."""
    if subprocess.run(["id", name], capture_output=True, check=False).returncode != 0:
        subprocess.run(["useradd", "--create-home", name], check=True)
    return Account(name)


@dataclasses.dataclass(frozen=True)
class Maintainer:
    """The maintainer's account, as it makes, proves and publishes releases:
    with the release's time, its name and CI's address, its signing key's
    GnuPG home, and TMPDIR on disk."""

    account: Account
    full_name: str
    email: str
    epoch: str
    gnupghome: str
    tmpdir: str = "/var/tmp"

    @property
    def name(self):
        return self.account.name

    @property
    def home(self):
        return self.account.home

    def environment(self, env=None):
        variables = {"GNUPGHOME": self.gnupghome, "SOURCE_DATE_EPOCH": self.epoch, "DEBFULLNAME": self.full_name,
                     "DEBEMAIL": self.email, "TMPDIR": self.tmpdir}
        variables.update(env or {})
        return {name: value for name, value in variables.items() if value is not None}

    def run(self, args, env=None, **options):
        """Runs args as the maintainer; a variable given as None is left out."""
        return self.account.run(args, self.environment(env), **options)

    def start(self, args, env=None, **options):
        return self.account.start(args, self.environment(env), **options)
