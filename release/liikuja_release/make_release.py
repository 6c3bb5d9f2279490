"""release/make-release: makes a release of this checkout's commit into its
dist/, as an ordinary user, every file the same bytes from the same commit."""

import os
import signal
import sys

from . import builds, checkout, lifecycle, record, sources, tables, trust, words
from .lifecycle import refuse

USAGE = "usage: release/make-release [--unsigned | --prerequisites] (see RELEASING.md)"


def place(run, top, release):
    """Puts the release into dist/ at once: beside it, checked whole, then
    exchanged with it."""
    staged = f"{top}/.dist-{os.getpid()}"
    run.remove_at_exit(staged)
    run.call(["rm", "-rf", staged])
    os.mkdir(staged)
    run.call(["cp", "-a", f"{release}/.", f"{staged}/"])
    if run.call(["diff", "-r", "-q", release, staged], check=False, stdout=sys.stderr):
        refuse("the copy of the release beside dist/ differs from the release made")
    # From here the release is made, and a stop would only leave it half in place.
    for signum in lifecycle.STOPS:
        signal.signal(signum, signal.SIG_IGN)
    if os.path.isdir(f"{top}/dist"):
        run.call(["mv", "--exchange", "-T", staged, f"{top}/dist"])
    else:
        run.call(["mv", "-T", staged, f"{top}/dist"])


def make_release(run, argv):
    tree = checkout.here()
    top = str(tree.top)
    signed = True
    arguments = " ".join(argv)
    if arguments == "--unsigned":
        signed = False
    elif arguments == "--prerequisites":
        for package in record.build_packages(top) + record.signing_packages(top) + tables.role_packages(top, "tools"):
            print(package)
        return
    elif arguments:
        refuse(USAGE)
    version = tree.version()

    sources.check_prerequisites(run, top, signed)
    # By cmake, which the prerequisites name.
    sources.check_changelog(run, top)
    epoch = sources.check_sources(run, tree, version)
    temporary = sources.choose_temporary()
    sources.check_dist(tree)
    # Out of the checkout, whose path may have a space, which rpmbuild cannot build in.
    folder = run.make_folder(temporary, "liikuja-release")
    # What the builds' tools leave there, as a compiler stopped halfway may, goes with the run's folder.
    os.mkdir(f"{folder}/tmp")
    os.environ["TMPDIR"] = f"{folder}/tmp"
    release, unpacked = f"{folder}/dist", f"{folder}/sources/liikuja-{version}"
    os.makedirs(release)
    os.makedirs(f"{folder}/sources", exist_ok=True)
    archive = f"{release}/liikuja-{version}.tar.gz"
    sources.make_source_archive(run, tree, archive)
    run.call(["tar", "-xzf", archive, "-C", f"{folder}/sources"])
    sources.choose_maintainer(run, tree, unpacked)
    trust.check_key(run, signed, folder)
    words.heading(f"Release {version} of {top}, every file at {words.utc(epoch)}")
    print(f"liikuja-{version}.tar.gz, the sources that every target is built from")
    # All at once, since each build waits mostly on one compile at a time; the
    # others stopped, at the run's end, as soon as one fails.
    targets = tables.targets(top)
    job = builds.job_command(top, unpacked, folder, release, version)
    builds.run_jobs(run, 0, folder, job, [target.target for target in targets])
    names = [f"liikuja-{version}.tar.gz"] + [name for target in targets for name in target.files(version)]
    builds.expect_files(release, names, "the builds")
    record.write_record(run, release, version, f"{release}/liikuja-{version}.buildinfo", top=top)
    made = sorted((name for name in os.listdir(release) if name.startswith("liikuja")), key=os.fsencode)
    with open(f"{release}/SHA256SUMS", "wb") as sums:
        run.call(["sha256sum", "--", *made], cwd=release, stdout=sums)
    if signed:
        trust.sign(run, f"{release}/SHA256SUMS", f"{release}/SHA256SUMS.asc")
    place(run, top, release)
    sys.stdout.flush()
    with open(f"{top}/dist/SHA256SUMS", "rb") as sums:
        sys.stdout.buffer.write(sums.read())
    sys.stdout.flush()


def main(argv):
    return lifecycle.main(make_release, argv)
