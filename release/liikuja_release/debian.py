"""The Debian packages and programs that the tools need, and whether this
system has them."""

import os
import shutil
import subprocess

from .lifecycle import refuse


def is_installed(package):
    status = subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True, check=False
    ).stdout
    return status.endswith("ok installed")


def missing_packages(packages):
    return [package for package in packages if not is_installed(package)]


def require_packages(packages):
    """Refuses, naming them, where any of the packages is not installed."""
    missing = missing_packages(packages)
    if missing:
        refuse(f"install the Debian packages this needs first: {' '.join(missing)}")


def require_programs(programs):
    """Refuses, naming them, where no folder of PATH holds one of the programs,
    each of the Debian package of its own name, as a program that can be run:
    a package can be installed and its program still not run, and a signature
    that gpgv could not check is not a bad one."""
    missing = [program for program in programs if not _runnable(program)]
    if missing:
        names = " ".join(missing)
        refuse(
            f"install the Debian packages {names}: this needs {names}, which no folder of PATH"
            f" ({os.environ.get('PATH', '')}) holds as a program that can be run"
        )


def _runnable(program):
    path = shutil.which(program)
    return bool(path) and os.path.isfile(path) and os.access(path, os.X_OK)
