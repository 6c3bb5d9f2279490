"""How make-release builds and packs each target, the same bytes on any file
system, every target's build a job of its own, all at once.

Run as `python3 -IB -c` through JOB below, pack_target runs as one job: a
process of its own, in a process group of its own, whose output is its log."""

import collections
import os
import re
import shutil
import stat
import subprocess
import sys
import time

from . import lifecycle, tables, words
from .lifecycle import refuse
from .sources import pack_sources

# How often run_jobs looks for a job that has ended, in seconds.
POLL = 0.1
# The job's program: this package's main below, found beside its launcher,
# under the tool's name, so that its messages read as the tool's. Its
# arguments: the folder that holds the package, the tool's name, then main's.
JOB = (
    "import sys; sys.path.insert(0, sys.argv[1]); sys.argv[0:3] = [sys.argv[2]];"
    " from liikuja_release import builds; sys.exit(builds.main(sys.argv[1:]))"
)


def _c_sorted(names):
    return sorted(names, key=os.fsencode)


def expect_files(folder, names, what):
    """Refuses unless the files named liikuja* in the folder are just the names,
    naming those missing and those beside; what says what made them."""
    expected = collections.Counter(names)
    made = collections.Counter(
        entry.name for entry in os.scandir(folder)
        if entry.name.startswith("liikuja") and entry.is_file(follow_symlinks=False)
    )
    missing = _c_sorted((expected - made).elements())
    extra = _c_sorted((made - expected).elements())
    if missing:
        refuse(f"{what} made no {' '.join(missing)}, which release/targets says the release gives")
    if extra:
        refuse(f"{what} made {' '.join(extra)} too, which release/targets does not name")


def installed_size(folder):
    """The installed size of the Debian package unpacked in the folder, as
    dpkg-gencontrol counts it, from the files alone and not the file system
    that holds them: each regular file and link in KiB, rounded up, and every
    other entry, a folder, as one."""
    size = 0
    pending = [folder]
    while pending:
        path = pending.pop()
        mode = os.lstat(path).st_mode
        if stat.S_ISREG(mode) or stat.S_ISLNK(mode):
            size += (os.lstat(path).st_size + 1023) // 1024
            continue
        size += 1
        if stat.S_ISDIR(mode):
            children = (os.path.join(path, name) for name in os.listdir(path))
            pending.extend(child for child in children if child != os.path.join(folder, "DEBIAN"))
    return size


def repack(run, source, dest):
    """Packs the archive or package source, as cpack made it, again into dest,
    with the same files, modes and times, but nothing that follows the file
    system it was made on: the entries, their folder's first, in name order,
    owned by root, as the source archive's are packed; and for a Debian
    package, its installed size counted from the files. An rpm package is
    copied, since rpm sorts its files and counts their sizes itself."""
    unpacked = f"{source}.unpacked"
    if not os.path.isfile(source):
        refuse(f"cpack made no {os.path.basename(source)}")
    os.mkdir(unpacked)
    name = os.path.basename(source)
    if name.endswith(".tar.gz"):
        run.call(["tar", "-xzf", source, "-C", unpacked])
        pack_sources(run, f"{unpacked}/{name.removesuffix('.tar.gz')}", dest, root_names=True)
    elif name.endswith(".zip"):
        run.call(["bsdtar", "-xf", source, "-C", unpacked])
        pack_sources(run, f"{unpacked}/{name.removesuffix('.zip')}", f"{unpacked}/sorted.tar.gz", root_names=True)
        # Its entries as the tar archive has them, and no time but the file's
        # (bsdtar would add the unpacked files' others); the zip's local
        # times in UTC, as cpack's.
        run.call(["bsdtar", "-c", "--format=zip", "-f", dest, f"@{unpacked}/sorted.tar.gz"],
                 env={**os.environ, "TZ": "UTC0"})
    elif name.endswith(".deb"):
        package = f"{unpacked}/package"
        run.call(["dpkg-deb", "--raw-extract", source, package])
        control = f"{package}/DEBIAN/control"
        size = installed_size(package)
        with open(control, "r+b") as file:
            text = re.sub(rb"(?m)^Installed-Size: .*$", b"Installed-Size: %d" % size, file.read())
            file.seek(0)
            file.write(text)
            file.truncate()
        run.call(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", package, dest],
                 stdout=subprocess.DEVNULL)
    else:
        run.call(["cp", source, dest])
    shutil.rmtree(unpacked)


def pack_target(run, top, sources, builds, release, version, target):
    """Builds the target with its cross compilers (or this system's own) from
    the sources of the version, in a fresh folder of builds, packs it as cpack
    does by default for that build, and puts each file that the table says it
    gives into release, packed again."""
    row = tables.target_row(top, target)
    build = f"{builds}/{row.target}"
    options = []
    if row.triplet != "-":
        options = [f"-DCMAKE_TOOLCHAIN_FILE={sources}/cmake/debian-target.cmake", f"-DLIIKUJA_TARGET={row.target}"]
    quiet = {"stdout": subprocess.DEVNULL}
    # The packages name who made them, which a release must not leave out.
    run.call(["cmake", "-S", sources, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DLIIKUJA_STATIC_RUNTIME=ON",
              "-DLIIKUJA_REQUIRE_PACKAGER=ON", "-DLIIKUJA_REPRODUCIBLE_PATHS=ON", "-DBUILD_TESTING=OFF", *options],
             **quiet)
    run.call(["cmake", "--build", build], **quiet)
    # A zip records local times, and a Debian package the modes its files are made with.
    os.umask(0o022)
    run.call(["cpack", "-B", f"{build}/packages"], cwd=build, env={**os.environ, "TZ": "UTC0"}, **quiet)
    files = row.files(version)
    expect_files(f"{build}/packages", files, f"cpack, for {row.target},")
    for file in files:
        repack(run, f"{build}/packages/{file}", f"{release}/{file}")


def job_command(*arguments):
    """The command of the job that runs pack_target with the arguments, and the
    target's name after them, as run_jobs gives it."""
    package_folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return [sys.executable, "-IB", "-c", JOB, package_folder, words.program(), *map(str, arguments)]


def run_jobs(run, limit, folder, job, names):
    """Runs the command job once for each name, with the name as its last
    argument, no input, and its output in the file <name>.log of the folder;
    at most limit at a time (0: all at once), each in a process group of its
    own. Prints each name as its job ends; at the first that fails, shows its
    output and refuses, the others stopped at the run's end."""
    running = {}
    for name in names:
        with open(f"{folder}/{name}.log", "wb") as log:
            child = run.start([*job, name], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        running[child.pid] = (child, name)
        if limit and len(running) >= limit:
            wait_for_job(run, folder, running)
    while running:
        wait_for_job(run, folder, running)


def wait_for_job(run, folder, running):
    """Waits for the next job of running to end, prints its name, and refuses,
    showing its output in the folder, where it failed."""
    while True:
        for pid, (child, name) in list(running.items()):
            if child.poll() is None:
                continue
            del running[pid]
            status = run.wait(child)
            if status:
                sys.stdout.flush()
                with open(f"{folder}/{name}.log", "rb") as log:
                    sys.stderr.buffer.write(log.read())
                sys.stderr.flush()
                refuse(f"{name} failed")
            print(name)
            return
        time.sleep(POLL)


def main(argv):
    """One job: pack_target of top, sources, builds, release, version, target."""
    return lifecycle.main(lambda run, arguments: pack_target(run, *arguments), argv)
