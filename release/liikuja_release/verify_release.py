"""release/verify-release: proves a release folder as its users would use it,
as an ordinary user with subordinate ids of their own, opening and running
what it holds only in a sandbox (see RELEASING.md)."""

import os
import time

from . import checkout, debian, intake, lifecycle, proofs, roots, sandbox, tables, trust, words
from .lifecycle import refuse

USAGE = "usage: release/verify-release [--keyring FILE] [DIST] | --prerequisites"


def prerequisites(top):
    """The Debian packages it needs."""
    return tables.role_packages(top, "verify", "tools")


def arguments(argv):
    """The keyring named and the release folder named ("" where none is),
    or refused with the usage."""
    keyring, argv = trust.keyring_option(argv, USAGE)
    if len(argv) > 1 or (argv and argv[0].startswith("-")):
        refuse(USAGE)
    return keyring, argv[0] if argv else ""


def verify_release(run, argv):
    run.deadline = time.monotonic() + sandbox.RUN_LIMIT
    tree = checkout.here()
    top = str(tree.top)
    if " ".join(argv) == "--prerequisites":
        for package in prerequisites(top):
            print(package)
        return
    keyring, named = arguments(argv)
    keyring = trust.trusted_keyring(run, tree, keyring)
    # The run's own files, its owner's alone; its sandboxes' roots are in
    # another folder, of its subordinate ids.
    work = run.make_folder("/tmp", "liikuja-verify")
    dist = os.path.join(work, "release")
    source = named or f"{top}/dist"
    words.heading(f"Release in {words.shown(source)}, copied aside, then proven")
    debian.require_packages(prerequisites(top))
    debian.require_programs(["gpg", "gpgv"])
    sandbox.require_subordinate_ids()
    made = roots.make_roots(run, os.path.join(work, "running"))
    intake.private_copy(run, source, dist)
    trust.check_signature(run, dist, keyring, os.path.join(work, "signature"))
    trust.check_sums(dist)
    print("every file is one that SHA256SUMS lists, and matches its checksum there")
    proofs.check_pages(run, made, dist, work)
    proofs.check_packages(top, dist)
    proofs.prove_archives(run, top, made, dist, work)
    proofs.prove_debian_packages(run, top, made, dist, work)
    proofs.prove_rpm_packages(run, top, made, dist, work)


def main(argv):
    return lifecycle.main(verify_release, argv)
