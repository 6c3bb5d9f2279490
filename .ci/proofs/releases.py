"""The releases that CI's proofs make and damage: their versions, copies of
their folders, and their checksums signed anew after a change."""

import dataclasses
import glob
import hashlib
import os
import shutil
import subprocess


@dataclasses.dataclass(frozen=True)
class Release:
    dist: str
    version: str


def release_version(dist):
    """The version of the release in the folder, as its record is named."""
    (record,) = glob.glob(os.path.join(glob.escape(dist), "liikuja-*.buildinfo"))
    return os.path.basename(record)[len("liikuja-"):-len(".buildinfo")]


def next_patch(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def copy_release(source, dest):
    """A copy of the release folder that every account can change, as a
    download or an attacker's copy would be."""
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(source, dest)
    subprocess.run(["chmod", "-R", "a+rwX", dest], check=True)
    return dest


def resum(folder, keys, key="signing"):
    """Lists the liikuja* files of the folder in SHA256SUMS anew, and signs it
    with the key `key`."""
    lines = []
    for name in sorted(os.listdir(folder)):
        if name.startswith("liikuja"):
            with open(os.path.join(folder, name), "rb") as data:
                lines.append(f"{hashlib.file_digest(data, 'sha256').hexdigest()}  {name}\n")
    with open(os.path.join(folder, "SHA256SUMS"), "w") as sums:
        sums.writelines(lines)
    keys.sign(key, os.path.join(folder, "SHA256SUMS"))


def named_file(folder, pattern):
    """The one file of the folder whose name matches the pattern."""
    (found,) = glob.glob(os.path.join(glob.escape(folder), pattern))
    return found
