"""The proofs of a release's programs and packages, each unpacked, read,
installed and run in a sandbox, as its users would use it. Each takes the
release's folder, a private copy whose files check_sums has proven, and a
scratch folder of the caller's; their roots are the run's (roots)."""

import os
import platform
import re
import shutil
import subprocess
import sys

from . import tables, words
from .lifecycle import Failed, refuse
from .roots import new_debian_root, new_root, put_file
from .sandbox import sandbox

# Where the packages put the manual page: the install's place for it under
# /usr, as a pattern, compressed or not.
PAGE = r"/usr/share/man/man1/liikuja\.1"
SYSTEM_FOLDERS = ("/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64")
# What a program's check needs of the checkout, in its root's /checks.
CHECKS = ("tests/checks/binary.cmake", "tests/checks/common.cmake", "cmake/ScriptPolicies.cmake", "CMakeLists.txt")

# Unpacks a program, in a sandbox with the host's system, from the archive on
# standard input, which must hold regular files and folders alone, none
# set-id; copies it to /program, and runs the build's check that it needs no
# library. Its status says what is wrong: 3 the archive's other entries, on
# standard error; 4 no program; 5 a library.
UNPACK_TAR = '''cat >/archive && tar -tvzf /archive >/listing || exit 4
grep -v "^[-d][r-][w-][x-][r-][w-][x-][r-][w-][x-] " /listing >&2 && exit 3
mkdir /unpacked && tar -xzf /archive -C /unpacked --no-same-owner --no-same-permissions || exit 4
set -- /unpacked/liikuja-*/bin/liikuja
[ $# = 1 ] && [ -f "$1" ] && [ ! -L "$1" ] && cp "$1" /program/liikuja && chmod 755 /program/liikuja || exit 4
cmake -Dcheck=libraries -Dformat=ELF -Dreadelf="$(command -v readelf)" -Dlibrary=nothing \\
    -Dprogram=/program/liikuja -P /checks/tests/checks/binary.cmake >&2 || exit 5'''
# As UNPACK_TAR, for a zip: unzip makes regular files, folders and links
# alone, and what it made is looked through for links and set-id files;
# Wine loads the program, which needs no check of its libraries.
UNPACK_ZIP = '''cat >/archive.zip && mkdir /unpacked && unzip -q /archive.zip -d /unpacked || exit 4
find /unpacked ! -type f ! -type d -o -perm /6000 | grep . >&2 && exit 3
set -- /unpacked/liikuja-*/bin/liikuja.exe
[ $# = 1 ] && [ -f "$1" ] && cp "$1" /program/liikuja.exe || exit 4'''

# What reads the package /tmp/package in a sandbox with the host's system:
# READ_DEB fails with status 3, naming them, where the control member holds
# anything but regular files and folders; each prints the architecture, and
# fails with status 5 where the package holds no manual page at $1.
READ_DEB = '''dpkg-deb --ctrl-tarfile /tmp/package | tar -tvf - >/tmp/listing || exit 4
grep -v "^[-d][r-][w-][x-][r-][w-][x-][r-][w-][x-] " /tmp/listing >&2 && exit 3
dpkg-deb --field /tmp/package Architecture && dpkg-deb --contents /tmp/package | grep -q " \\.$1" || exit 5'''
READ_RPM = '''rpm -qp --queryformat "%{ARCH}\\n" /tmp/package 2>/dev/null && rpm -qlp /tmp/package 2>/dev/null |
    grep -q "^$1" || exit 5'''
# Installs the Debian package on standard input, of the architecture $1, and
# finds its manual page as man does.
INSTALL_DEB = '''[ "$1" = "$(dpkg --print-architecture)" ] || dpkg --add-architecture "$1"
            cat >/root/package.deb && dpkg -i /root/package.deb >/dev/null && rm /root/package.deb &&
            man -w liikuja >/dev/null &&
            man liikuja 2>/dev/null | grep -q "^NAME"'''
INSTALL_RPM = '''cat >/tmp/package.rpm &&
            rpm --root /target --dbpath /var/lib/rpm --initdb &&
            rpm --root /target --dbpath /var/lib/rpm --install --ignorearch /tmp/package.rpm'''
# Prints those of the files on standard input left below $1.
LEFT = '''while read -r file; do
        [ -d "$1$file" ] || [ ! -e "$1$file" ] || echo "$file"; done'''
# rpm's notes on installing with Debian 12's rpm, or into a root without
# private mounts for scripts, which the packages have none of.
RPM_NOTES = re.compile(rb"Alien|what you are doing|private mounts")
RPM = ("rpm", "--root", "/target", "--dbpath", "/var/lib/rpm")


def release_names(folder, ending=""):
    """The names of the files of the proven release that end in `ending`, in
    name order, SHA256SUMS and its signature left out."""
    return [
        name
        for name in sorted(os.listdir(folder), key=os.fsencode)
        if not name.startswith(".")
        and name.endswith(ending)
        and os.path.isfile(os.path.join(folder, name))
        and not name.startswith("SHA256SUMS")
    ]


def one_named(folder, what, prefix, suffix):
    """The one name in the release that begins with prefix and ends with
    suffix; refused unless there is one. `what` says what it is."""
    found = [
        name
        for name in release_names(folder)
        if name.startswith(prefix) and name.endswith(suffix) and len(name) >= len(prefix) + len(suffix)
    ]
    if len(found) != 1:
        refuse(f"the release has not one {what}, but: {' '.join(found) or 'none'}")
    return found[0]


def _head(path, most):
    """The first `most` bytes of the file, as $(head -c) gives them."""
    with open(path, "rb") as file:
        return os.fsdecode(file.read(most)).rstrip("\n")


def _show(path):
    """Copies the file to standard error, as `cat >&2` does."""
    sys.stdout.flush()
    sys.stderr.flush()
    with open(path, "rb") as file:
        shutil.copyfileobj(file, sys.stderr.buffer)
    sys.stderr.flush()


def expect_lines(path, what, expected):
    """Refuses unless the program whose output is in the file `path` wrote the
    lines of the file `expected`, with Windows' line ends or without."""
    with open(path, "rb") as out, open(expected, "rb") as lines:
        same = out.read().replace(b"\r", b"") == lines.read()
    if not same:
        refuse(f"{what} writes other lines than a run should:\n{_head(path, 2000)}")
    print(f"{what} writes the ten lines")


def static_emulator(run, name):
    """The statically linked qemu-user of the command `name`, which a sandbox
    can run with nothing else of the host's; refused where there is none."""
    emulator = shutil.which(f"{name}-static") or shutil.which(name)
    if not emulator:
        refuse(f"no {name} here to run a program with")
    headers = run.output(["readelf", "-lW", emulator], check=False, env=dict(os.environ, LC_ALL="C"))
    if "program interpreter" in headers:
        refuse(
            f"{emulator} needs a loader and libraries: install a statically linked one (qemu-user from Debian 13 on)"
        )
    return emulator


def _checked(status, what):
    """Ends the run with the status of a command that failed, as errexit does."""
    if status:
        raise Failed(status, what)


def start(run, runs, root, program, stdout):
    """Runs the program of a target, run as `runs` says, in a sandbox whose
    root is the folder root, with no input; ends the run where it fails."""
    if runs == "native":
        status = sandbox(run, root, [program], stdin=subprocess.DEVNULL, stdout=stdout)
    elif runs.startswith("qemu-"):
        # Mounted over the sandbox's own /dev, where no path of the root leads.
        emulator = static_emulator(run, runs)
        status = sandbox(
            run, root, ["/dev/emulator", program], ro=[(emulator, "/dev/emulator")],
            stdin=subprocess.DEVNULL, stdout=stdout,
        )  # fmt: skip
    else:
        refuse(f"release/targets: no way to run a program as {runs}")
    _checked(status, [program])


def system_folders():
    """The mounts that give a sandbox the host's system read-only, for
    programs run from the host."""
    return [(folder, folder) for folder in SYSTEM_FOLDERS if os.path.exists(folder)]


def unpack_program(run, top, roots, folder, archive, script, work):
    """Unpacks the program of the release's archive with the shell script
    (UNPACK_TAR or UNPACK_ZIP) into the root `archive` of the roots, where it
    runs next; refuses naming what is wrong."""
    unpacked = roots.path(f"{archive}.unpacked")
    log = os.path.join(work, f"{archive}.unpacked")
    new_root(run, roots, f"{archive}.unpacked", "checks/tests/checks", "checks/cmake")
    for name in CHECKS:
        with open(os.path.join(top, name), "rb") as file:
            put_file(run, f"{unpacked}/checks/{name}", file.read())
    with open(os.path.join(folder, archive), "rb") as given, open(log, "wb") as said:
        status = sandbox(
            run, unpacked, ["/bin/sh", "-c", script], ro=system_folders(),
            rw=[(roots.path(f"{archive}/program"), "/program")], limit=60,
            stdin=given, stdout=said, stderr=subprocess.STDOUT,
        )  # fmt: skip
    if status == 3:
        refuse(f"{archive} holds what is not a regular file or folder, or is set-id: {_head(log, 300)}")
    if status == 5:
        _show(log)
        refuse(f"{archive} holds a program that needs a shared library or the loader")
    if status:
        _show(log)
        refuse(f"{archive} cannot be unpacked, or holds no program in bin/")


def prove_linux_archive(run, top, roots, folder, work, archive, runs):
    """Unpacks the program of the archive alone into an empty root, and runs
    it there as `runs` says."""
    new_root(run, roots, archive, "program")
    unpack_program(run, top, roots, folder, archive, UNPACK_TAR, work)
    out = os.path.join(work, f"{archive}.out")
    with open(out, "wb") as written:
        start(run, runs, roots.path(archive), "/program/liikuja", written)
    expect_lines(out, archive, os.path.join(top, "tests/output.txt"))


def wine_settings(top):
    """The variables NAME=VALUE that the build runs Wine with."""
    with open(os.path.join(top, "cmake/wine.env"), encoding="utf-8", errors="surrogateescape") as file:
        return [line for line in file.read().splitlines() if re.match(r"[A-Z_]+=", line)]


def prove_windows_archive(run, top, roots, folder, work, archive):
    """Runs the program of the zip under Wine, in a sandbox, with the host's
    system read-only and a prefix of its own."""
    out = os.path.join(work, f"{archive}.out")
    settings = wine_settings(top)
    # As the build finds it: by name, and where Debian keeps Wine's programs out of PATH.
    path = f"{os.environ.get('PATH', '')}:/usr/lib/wine"
    wine = shutil.which("wine64", path=path) or shutil.which("wine", path=path)
    if not wine:
        refuse(f"no Wine here to run {archive} with")
    new_root(run, roots, archive, "program", "tmp", "wine")
    unpack_program(run, top, roots, folder, archive, UNPACK_ZIP, work)
    # Wine's notes on setting up its new prefix go to a file, shown if the run fails.
    command = ["/usr/bin/env", "-i", "HOME=/wine", "WINEPREFIX=/wine", "PATH=/usr/bin:/bin", *settings, wine]
    with open(out, "wb") as written, open(f"{out}.log", "wb") as notes:
        status = sandbox(
            run, roots.path(archive), [*command, "/program/liikuja.exe"], ro=system_folders(),
            stdin=subprocess.DEVNULL, stdout=written, stderr=notes,
        )  # fmt: skip
    if status:
        _show(f"{out}.log")
        refuse(f"{archive} fails under Wine")
    expect_lines(out, archive, os.path.join(top, "tests/output.txt"))


def prove_archives(run, top, roots, folder, work):
    """Proves the archive of each target of release/targets in the release."""
    for target in tables.targets(top):
        what = f"archive for {target.target}"
        if target.runs == "wine":
            archive = one_named(folder, what, "liikuja-", f"-{target.target}.zip")
            prove_windows_archive(run, top, roots, folder, work, archive)
        else:
            archive = one_named(folder, what, "liikuja-", f"-{target.target}.tar.gz")
            prove_linux_archive(run, top, roots, folder, work, archive, target.runs)


def check_packages(top, folder):
    """Refuses unless the release has one Debian and one rpm package for each
    target that release/targets gives them."""
    for target in tables.targets(top):
        if target.debian != "-":
            one_named(folder, f"Debian package for {target.target}", "liikuja_", f"_{target.debian}.deb")
        if target.rpm != "-":
            one_named(folder, f"rpm package for {target.target}", "liikuja-", f".{target.rpm}.rpm")


def check_pages(run, roots, folder, work):
    """Reads each package of the release as READ_DEB and READ_RPM do, into the
    file of its name and `.architecture` in the scratch folder; refuses
    naming the first one that is not right."""
    for package in release_names(folder, ".deb") + release_names(folder, ".rpm"):
        script = READ_DEB if package.endswith(".deb") else READ_RPM
        new_root(run, roots, f"{package}.read", "tmp")
        read = os.path.join(work, f"{package}.read")
        with (
            open(os.path.join(folder, package), "rb") as given,
            open(os.path.join(work, f"{package}.architecture"), "wb") as architecture,
            open(read, "wb") as said,
        ):
            status = sandbox(
                run, roots.path(f"{package}.read"), ["/bin/sh", "-c", f"cat >/tmp/package && {script}", "sh", PAGE],
                ro=system_folders(), limit=60, stdin=given, stdout=architecture, stderr=said,
            )  # fmt: skip
        if status == 3:
            refuse(f"{package} has a control member that is not a regular file or folder: {_head(read, 300)}")
        if status == 5:
            refuse(f"{package} holds no manual page")
        if status:
            _show(read)
            refuse(f"{package} cannot be read")


def expect_removed(run, root, below, package, files, ro=()):
    """Refuses unless none of the files that the package installed, listed in
    the file `files`, is left below `below` in the sandbox whose root is root
    once the package is removed; the sandbox looks, since the root may have
    links that lead anywhere here."""
    left = f"{files}.left"
    with open(files, "rb") as listed, open(left, "wb") as found:
        status = sandbox(run, root, ["/bin/sh", "-c", LEFT, "sh", below], ro=ro, stdin=listed, stdout=found)
    if status:
        refuse(f"the files that {package} leaves cannot be looked for")
    with open(left, "rb") as found:
        first = found.readline()
    if first:
        refuse(f"{package} leaves {os.fsdecode(first).rstrip(chr(10))} when removed")
    print("removing it leaves none of its files")


def package_runs(top, package, column, architecture):
    """How a program of the package, whose architecture is `architecture` in
    the table's column `column`, is run."""
    runs = tables.runs_where(top, column, architecture)
    if not runs:
        refuse(f"{package}: release/targets names no target of the {column} architecture {architecture}")
    return runs


def as_root_of(run, root, script, *args, stdin=None, stdout=None):
    """Runs the shell script in the sandbox whose root is root, capable, as
    that system's root, with args as its arguments; its status."""
    command = ["/usr/bin/env", "-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "sh", "-c", script, "sh"]
    return sandbox(run, root, [*command, *args], capable=True, stdin=stdin, stdout=stdout)


def _architecture(work, package):
    with open(os.path.join(work, f"{package}.architecture"), "rb") as file:
        return os.fsdecode(file.read()).rstrip("\n")


def suite_name():
    """This system's Debian suite, as /etc/os-release names it."""
    try:
        return platform.freedesktop_os_release().get("VERSION_CODENAME", "")
    except OSError:
        return ""


def prove_debian_packages(run, top, roots, folder, work):
    """Installs the Debian packages of the release in one fresh root, each
    handed in on standard input, and uses each as a user would; the root's
    own maintainer scripts and the package's run in a sandbox."""
    suite = suite_name()
    root = roots.path("debian")
    out, files = os.path.join(work, "debian.out"), os.path.join(work, "debian.files")
    words.heading(
        f"The Debian packages, each installed with dpkg -i in a fresh {suite} root, then purged, in a sandbox"
    )
    new_debian_root(run, roots, os.path.join(work, "mmdebstrap.log"), "debian", suite, "man-db")
    for package in release_names(folder, ".deb"):
        architecture = _architecture(work, package)
        runs = package_runs(top, package, "debian", architecture)
        with open(os.path.join(folder, package), "rb") as given:
            if as_root_of(run, root, INSTALL_DEB, architecture, stdin=given):
                refuse(f"{package} installs no manual page that man finds")
        with open(out, "wb") as written:
            start(run, runs, root, "/usr/bin/liikuja", written)
        expect_lines(out, f"{package}, installed,", os.path.join(top, "tests/output.txt"))
        with open(files, "wb") as listed:
            _checked(as_root_of(run, root, "dpkg --listfiles liikuja", stdin=subprocess.DEVNULL, stdout=listed), "dpkg")
        _checked(as_root_of(run, root, "dpkg --purge liikuja >/dev/null", stdin=subprocess.DEVNULL), "dpkg")
        expect_removed(run, root, "", package, files)


def _rpm_quietly(run, root, command, notes, stdin):
    """Runs rpm in the sandbox, capable, its output on standard error but for
    RPM_NOTES; ends the run where it fails."""
    with open(notes, "wb") as said:
        status = sandbox(
            run, root, command, ro=system_folders(), capable=True,
            stdin=stdin, stdout=said, stderr=subprocess.STDOUT,
        )  # fmt: skip
    with open(notes, "rb") as said:
        kept = [line for line in said.read().splitlines(keepends=True) if not RPM_NOTES.search(line)]
    sys.stdout.flush()
    for line in kept:
        sys.stderr.buffer.write(line if line.endswith(b"\n") else line + b"\n")
    sys.stderr.flush()
    _checked(status, command)


def prove_rpm_packages(run, top, roots, folder, work):
    """Installs each rpm package of the release, handed in on standard input,
    with rpm into an empty folder of its own in a sandbox with the host's
    system read-only, and uses it as a user would."""
    out, files = os.path.join(work, "rpm.out"), os.path.join(work, "rpm.files")
    notes = os.path.join(work, "rpm.notes")
    words.heading("The rpm packages, each installed with rpm -i into an empty folder, then erased, in a sandbox")
    for package in release_names(folder, ".rpm"):
        architecture = _architecture(work, package)
        runs = package_runs(top, package, "rpm", architecture)
        root = roots.path(package)
        new_root(run, roots, package, "target", "tmp")
        # A program for another processor runs here natively or under qemu-user.
        with open(os.path.join(folder, package), "rb") as given:
            _rpm_quietly(run, root, ["/bin/sh", "-c", INSTALL_RPM], notes, given)
        with open(files, "wb") as listed:
            status = sandbox(
                run, root, [*RPM, "--query", "--list", "liikuja"], ro=system_folders(),
                stdin=subprocess.DEVNULL, stdout=listed,
            )  # fmt: skip
        if status:
            refuse(f"{package} does not install")
        with open(files, "rb") as listed:
            if not re.search(b"^" + PAGE.encode(), listed.read(), re.M):
                refuse(f"{package} installs no manual page")
        with open(out, "wb") as written:
            start(run, runs, os.path.join(root, "target"), "/usr/bin/liikuja", written)
        expect_lines(out, f"{package}, installed,", os.path.join(top, "tests/output.txt"))
        _rpm_quietly(run, root, [*RPM, "--erase", "liikuja"], notes, subprocess.DEVNULL)
        expect_removed(run, root, "/target", package, files, ro=system_folders())
