"""release/publish: a proven release into the signed apt and rpm repositories
of a folder, which is made anew, whole, and put in place at once, as an
ordinary user with the maintainer's key; with --refresh, the releases it
holds are signed anew, at a new date."""

import dataclasses
import os
import pwd
import shutil
import subprocess

from . import address, checkout, dates, debian, intake, lifecycle, place, pools, repositories, sources, tables, trust
from .lifecycle import refuse
from .words import heading, shown, utc

USAGE = (
    "usage: release/publish [--url URL] [--keyring FILE] [--valid-for DAYS] {DIST | --refresh} REPOSITORY"
    " | --prerequisites"
)
_OPTIONS = ("--url", "--keyring", "--valid-for")
_OWN_NAME = "name the repositories' folder by its own name, as ~/liikuja-repositories"


@dataclasses.dataclass(frozen=True)
class Request:
    """What the command line asks: DIST ("" for --refresh), REPOSITORY, and the options."""

    dist: str
    folder: str
    url: str = ""
    keyring: str = ""
    valid_for: str = ""


def prerequisites(top):
    return tables.role_packages(top, "publish", "tools")


def parse(argv):
    """The Request of the command line, or a refusal that shows the usage."""
    options = {"--url": "", "--keyring": "", "--valid-for": ""}
    while argv and argv[0] in _OPTIONS:
        if len(argv) < 2:
            refuse(USAGE)
        options[argv[0]] = address.checked_url(argv[1]) if argv[0] == "--url" else argv[1]
        argv = argv[2:]
    # No DIST: the tree as it stands.
    refresh = len(argv) == 2 and argv[0] == "--refresh"
    if refresh:
        argv = ["", argv[1]]
    if not (len(argv) == 2 and (argv[0] and not argv[0].startswith("-") or refresh) and not argv[1].startswith("-")):
        refuse(USAGE)
    return Request(argv[0], argv[1], options["--url"], options["--keyring"], options["--valid-for"])


def _owner(path):
    """The name of the file's owner, as stat -c %U prints it."""
    uid = os.lstat(path).st_uid
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return "UNKNOWN"


def _me():
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return ""


def choose_repository(run, folder):
    """The parent folder, with no link on the way, and the repositories'
    folder in it, which the tree takes the place of, beside which the new one
    is made, on the same file system; refused where that could not be so."""
    named = place.basename(folder)
    if named == ".":
        refuse(f'{shown(folder)} ends in ".", which names the folder it is in, not one of its own: {_OWN_NAME}')
    if named == "..":
        refuse(f'{shown(folder)} ends in "..", which names the folder above, not one of its own: {_OWN_NAME}')
    above = place.dirname(folder)
    status, out = intake.limited(run, intake.ANSWER_LIMIT, ["realpath", "-e", "--", above],
                                 stderr=subprocess.DEVNULL)
    if status:
        refuse(f"no folder {shown(above)} to publish into")
    parent = os.fsdecode(out).rstrip("\n")
    repository = f"{parent}/{named}"
    if os.path.islink(repository):
        refuse(f"{shown(folder)} is a link: name the folder itself")
    if os.path.exists(repository) and not os.path.isdir(repository):
        refuse(f"{shown(folder)} is no folder")
    if os.path.exists(repository) and os.stat(repository).st_uid != os.geteuid():
        refuse(f"{shown(folder)} belongs to {_owner(repository)}, not to {_me()}, and is not replaced:"
               " name a folder of your own")
    if not os.access(parent, os.W_OK, effective_ids=os.access in os.supports_effective_ids):
        refuse(f"{parent} is not writable, for the new tree that replaces {shown(folder)}")
    place.check_parent(parent)
    return parent, repository


def _versions(carried):
    """The published versions, as sort -V orders them."""
    return sorted(carried.release_epochs, key=lambda version: ([int(number) for number in version.split(".")], version))


def body(run, argv):
    here = checkout.here()
    top = here.top
    if " ".join(argv) == "--prerequisites":
        for package in prerequisites(top):
            print(package)
        return
    asked = parse(argv)
    dates.expect_days(asked.valid_for)
    # Every file of the tree readable by all, whoever publishes it.
    os.umask(0o022)
    parent, repository = choose_repository(run, asked.folder)
    # Two runs into one folder would each carry over the same old tree, and
    # the later would lose the other's release. The lock's descriptor stays
    # open until the process ends, after the run has removed its file.
    place.hold_lock(run, repository)
    # The old tree, if any, is exchanged for the new; else the name must still be free.
    had_tree = os.path.isdir(repository)
    debian.require_packages(prerequisites(top))
    debian.require_programs(["gpg", "gpgv"])
    # The key that signs, as make-release chooses it: DEBSIGN_KEYID, else the maintainer's address.
    if not os.environ.get("DEBSIGN_KEYID"):
        sources.choose_maintainer(run, here, top)
    work = run.make_folder(os.environ.get("TMPDIR") or "/tmp", "liikuja-publish")
    staged = run.make_folder(parent, f".{place.basename(repository)}.new")
    place.check_exchange(staged)
    tree, log = f"{staged}/tree", f"{work}/gpg.log"
    os.mkdir(tree)
    carried = publish(run, top, asked, repository, tree, work, log)
    place.put_in_place(run, tree, repository, had_tree)
    print(f"{shown(asked.folder)} holds the repositories of the releases {' '.join(_versions(carried))}")


def publish(run, top, asked, repository, tree, work, log):
    """Makes the new tree of the repositories, in `tree`, and proves it whole."""
    if asked.dist:
        heading(f"Release in {shown(asked.dist)}, copied aside and proven, into the repositories in"
                f" {shown(asked.folder)}")
    else:
        if not os.path.isdir(f"{repository}/releases"):
            refuse(f"{shown(asked.folder)} holds no published releases to sign anew")
        heading(f"The repositories in {shown(asked.folder)}, their releases proven, signed anew")
    url = address.choose_url(repository, asked.url)
    key = repositories.signing_key(run, f"{tree}/liikuja.asc", work, log)
    print(f"the repositories are signed by {key.fingerprint}, the key of {trust.maintainer_key()}")
    # Where none is named, the releases are proven by that key alone, named by its fingerprint.
    keyring, told = asked.keyring, ""
    if not keyring:
        keyring, told = f"{work}/key.asc", f"the signing key {key.fingerprint}"
        shutil.copyfile(f"{tree}/liikuja.asc", keyring)
    carried = pools.Carried()
    if os.path.isdir(repository):
        carried = pools.carry_over(run, top, repository, keyring, work, tree, told)
    replaced = 0
    if os.path.isdir(f"{tree}/releases"):
        replaced = dates.replaced_date(run, repository, keyring, f"{work}/replaced", told)
    if replaced != 0:
        print(f"the tree in place is dated {utc(replaced)}")
    if asked.dist:
        carried = pools.publish_release(run, top, asked.dist, keyring, work, tree, key.fingerprint, told, carried)
    _, signed_at = pools.newest_dates(carried)
    tree_dates = dates.date_tree(replaced, signed_at, asked.valid_for, os.environ.get("SOURCE_DATE_EPOCH", ""))
    valid = f", valid for {asked.valid_for} days" if asked.valid_for else ""
    heading(f"The repositories, dated {utc(tree_dates.epoch)} by {tree_dates.dated_by}{valid},"
            f" signed as at {utc(tree_dates.signed_at)}, for {url}")
    repositories.make_apt(run, top, tree, work, tree_dates, key, log)
    repositories.make_rpm(run, tree, tree_dates, key, log)
    repositories.make_user_files(tree, url)
    repositories.check_tree(run, top, tree, f"{work}/check")
    print("every index is signed, and names every package of its pool")
    return carried


def main(argv):
    return lifecycle.main(body, argv)
