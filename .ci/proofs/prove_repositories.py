"""CI's proof of the published repositories as their users would use them:
apt in a fresh Debian 13 root, and dnf and zypper each into an empty root,
each with only the tree's one file in place (dnf and zypper also the first
tree's key), the tree served read-only as a file:// URL, and everything they
run confined, with no network (confined.py). Run as root of CI's throwaway
system, in the background, by the fixture repositories_proof of trees.py,
which names the trees and versions in the environment: LIIKUJA_SERVED (the
path that the trees' URL names), LIIKUJA_TREES (the folder of trees.Trees),
LIIKUJA_FIRST and LIIKUJA_SECOND (the releases' versions). Its rows run in
order: each case starts from what the rows before it left installed."""

import dataclasses
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from confined import PATH, confined, expect_lines, new_root, system_folders

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEBIAN_SUITE = "trixie"


@dataclasses.dataclass(frozen=True)
class Manager:
    """A package manager: `prefix` goes before each case's command, `query`
    prints liikuja's installed version, or ends with status 1 and the line
    `none`; it installs into its root's folder `target`."""

    name: str
    prefix: str
    query: str
    none: str
    target: str = ""


APT = Manager("apt", "", "dpkg-query -W -f '${Version}' liikuja", "dpkg-query: no packages found matching liikuja")
RPM_QUERY = "rpm --root /target -q --qf %{VERSION}-%{RELEASE} liikuja"
RPM_NONE = "package liikuja is not installed"
# dnf, into the empty installroot /target, with the reposdir /repos and the
# cache and logs in /dnf, all in the confined root.
DNF = Manager("dnf", "dnf -y --refresh --config /etc/dnf/dnf.conf --installroot /target --releasever 1 "
              "--setopt=reposdir=/repos --setopt=cachedir=/dnf/cache --setopt=logdir=/dnf/log "
              "--setopt=persistdir=/dnf/persist ", RPM_QUERY, RPM_NONE, "target")
# zypper, into the empty root /target, which holds its repositories, cache
# and rpm database. Each command follows a refresh: the autorefresh that the
# README's addrepo turns on refreshes only once the last refresh is some minutes old.
ZYPPER_COMMAND = "zypper --non-interactive --root /target"
ZYPPER = Manager("zypper", f"{ZYPPER_COMMAND} refresh && {ZYPPER_COMMAND} ", RPM_QUERY, RPM_NONE, "target")
MANAGERS = {manager.name: manager for manager in (APT, DNF, ZYPPER)}


@dataclasses.dataclass(frozen=True)
class System:
    """A package manager's confined system: its root folder, and the folders
    of this system mounted read-only there."""

    manager: Manager
    root: str
    folders: tuple
    proof: object

    def with_tree(self, tree, command, *args, **options):
        """The shell command as root of the system, capable, with the tree
        read-only at the served path, and args as its $1...; with no input,
        its output and errors as one text unless told otherwise."""
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.STDOUT)
        mounts = (*self.folders, (os.path.join(self.proof.trees, tree), self.proof.served))
        return confined(self.root, ["/usr/bin/env", "-i", "HOME=/root", f"PATH={PATH}", "sh", "-c", command,
                                    "sh", *args], ro=mounts, capable=True, stdin=subprocess.DEVNULL, **options)

    def installed(self):
        """liikuja's version-release installed, or "" where there is none."""
        done = self.with_tree("first", self.manager.query, stderr=subprocess.PIPE)
        if done.returncode == 0:
            return done.stdout
        status, said = done.returncode, (done.stdout + done.stderr).splitlines()
        assert status == 1 and self.manager.none in said, \
            f"{self.manager.query} cannot tell whether liikuja is installed: status {status}, {' '.join(said)}"
        return ""


@dataclasses.dataclass(frozen=True)
class Proof:
    served: str
    trees: str
    first: str
    second: str


@pytest.fixture(scope="module")
def proof():
    return Proof(os.environ["LIIKUJA_SERVED"], os.environ["LIIKUJA_TREES"], os.environ["LIIKUJA_FIRST"],
                 os.environ["LIIKUJA_SECOND"])


def apt_mirror():
    """The mirror apt is configured with."""
    listed = subprocess.run(["apt-get", "indextargets", "--format", "$(REPO_URI) $(CODENAME)"],
                            capture_output=True, text=True, check=True).stdout
    for line in listed.splitlines():
        uri, _, codename = line.partition(" ")
        if "-" not in codename:
            return uri
    raise AssertionError("apt names no mirror to make a Debian root from")


def apt_system(proof, roots):
    """A whole Debian 13 system of its own, with nothing of this one's, whose
    apt's one source is the tree's liikuja.sources: the root's mirror, which
    the confined apt cannot reach, goes."""
    print(f"apt in a fresh Debian 13 root, confined, with only liikuja.sources in /etc/apt/sources.list.d/ "
          f"and the tree at file://{proof.served}")
    root = os.path.join(roots, "apt")
    made = subprocess.run(["mmdebstrap", "--mode=root", "--variant=minbase", "--include=sqv", DEBIAN_SUITE, root,
                           apt_mirror()], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    assert made.returncode == 0, f"mmdebstrap could not make a {DEBIAN_SUITE} root:\n{made.stdout}{made.stderr}"
    # As any system's top folder; the mount point, made before anything of the release runs there.
    os.chmod(root, 0o755)
    os.makedirs(root + proof.served)
    system = System(APT, root, (), proof)
    done = system.with_tree("first", 'rm -f /etc/apt/sources.list /etc/apt/sources.list.d/* && '
                            'cp "$1/liikuja.sources" /etc/apt/sources.list.d/', proof.served)
    assert done.returncode == 0, f"apt's root takes no liikuja.sources:\n{done.stdout}"
    return system


def rpm_root(manager, proof, roots, *folders):
    """The empty root of the package manager, with the folders, the tree's
    and the key's, and this system's own read-only; the key as the README's
    lines install it, from the first tree, read-only at /etc/pki/rpm-gpg,
    the path that liikuja.repo names: no tree served later changes it. dnf
    and zypper read a file:// gpgkey on the confined /, not in their
    installroot; its mount point must be on this system, where /etc is read-only."""
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", manager.name], capture_output=True,
                             text=True).stdout
    print(f"{manager.name} {version}, confined with this system read-only, into an empty root, with the tree at "
          f"file://{proof.served}")
    assert os.path.isdir("/etc/pki/rpm-gpg"), ("no folder /etc/pki/rpm-gpg here, where the confined key is mounted: "
                                               "make it, as root, with mkdir -p /etc/pki/rpm-gpg")
    root = new_root(roots, manager.name, *folders, "keys", proof.served.lstrip("/"))
    shutil.copyfile(os.path.join(proof.trees, "first/liikuja.asc"), os.path.join(root, "keys/liikuja.asc"))
    return System(manager, root, (*system_folders(), (os.path.join(root, "keys"), "/etc/pki/rpm-gpg")), proof)


def dnf_system(proof, roots):
    """dnf with only liikuja.repo in a reposdir of its own."""
    system = rpm_root(DNF, proof, roots, "tmp", "target", "repos", "dnf/cache", "dnf/log", "dnf/persist")
    done = system.with_tree("first", 'cp "$1/liikuja.repo" /repos/', proof.served)
    assert done.returncode == 0, f"dnf's root takes no liikuja.repo:\n{done.stdout}"
    return system


def zypper_system(proof, roots):
    """As the README has openSUSE's users do: the installed key given to rpm,
    then the repository added from the tree's liikuja.repo; zypper's log is
    the confined system's /var/log/zypper.log."""
    system = rpm_root(ZYPPER, proof, roots, "tmp", "var/log", "var/tmp", "target")
    done = system.with_tree("first", 'rpm --root /target --import /etc/pki/rpm-gpg/liikuja.asc && '
                            '$2 addrepo --refresh "$1/liikuja.repo"', proof.served, ZYPPER_COMMAND)
    assert done.returncode == 0, f"zypper cannot add the repository from liikuja.repo:\n{done.stdout}"
    return system


class Systems:
    """Each package manager's system, made when its first case comes; one
    that could not be made fails every case of its manager."""

    makers = {"apt": apt_system, "dnf": dnf_system, "zypper": zypper_system}

    def __init__(self, proof, roots):
        self.proof, self.roots, self.made = proof, roots, {}

    def get(self, name):
        if name not in self.made:
            try:
                self.made[name] = self.makers[name](self.proof, self.roots)
            except AssertionError as error:
                self.made[name] = error
                raise
        made = self.made[name]
        if isinstance(made, AssertionError):
            pytest.fail(f"no {name} system was made: {made}")
        return made


@pytest.fixture(scope="module")
def systems(proof):
    # The roots mode 700, as the folder above: no other account reaches into them.
    work = tempfile.mkdtemp(prefix="liikuja-repositories.", dir="/tmp")
    roots = os.path.join(work, "roots")
    os.mkdir(roots, 0o700)
    yield Systems(proof, roots)
    shutil.rmtree(work)


# How a case must end: with status 0, another, or either; dnf's status says
# little, as a repository it skips is no error of its own, so that an upgrade
# from it succeeds; apt 3.0 may take a tree signed by another key with warnings
# alone and status 0, as it does where it has older lists of it, and then
# finds nothing in it.
SUCCEEDS, FAILS, EITHER = "succeeds", "fails", "either"
# The installed program, run as a case's command.
PROGRAM = "/usr/bin/liikuja"


@dataclasses.dataclass(frozen=True)
class Case:
    """The package manager's command (after its prefix) with the tree: how
    it must end, the pattern its output must match, if any, and the release
    ("first", "second") it must leave installed, or None for none."""

    manager: str
    name: str
    tree: str
    command: str
    ends: str
    says: re.Pattern = None
    leaves: str = None


APT_UPDATE = "apt-get -q update"
APT_INSTALL = "DEBIAN_FRONTEND=noninteractive apt-get -q -y install liikuja"
APT_UPGRADE = "DEBIAN_FRONTEND=noninteractive apt-get -q -y upgrade"
APT_SIGNATURE = re.compile(r"^[WE]: .*signature", re.M)
RPM_SIGNATURE = re.compile(r"signature.*(error|fail|bad)", re.I)


def rpm_cases(manager, install, upgrade, refused, changed):
    """The trees refused, then the first release installed and run, the
    other key's refused again, also where the mirror serves that key as
    liikuja.asc, and the second release as the upgrade."""
    return [
        Case(manager, "refuses-to-install-from-a-tree-signed-by-another-key", "other-key", install, refused,
             RPM_SIGNATURE),
        Case(manager, "refuses-to-install-from-a-tree-with-a-changed-package", "changed-package", install, refused,
             re.compile(changed, re.I)),
        Case(manager, "installs-the-first-release", "first", install, SUCCEEDS, leaves="first"),
        Case(manager, "has-installed-a-program-that-writes-the-ten-lines", None, PROGRAM, SUCCEEDS),
        Case(manager, "refuses-to-upgrade-from-a-tree-signed-by-another-key", "other-key", upgrade, refused,
             RPM_SIGNATURE, "first"),
        Case(manager, "refuses-to-upgrade-from-a-tree-that-serves-another-key-as-its-own", "served-key", upgrade,
             refused, RPM_SIGNATURE, "first"),
        Case(manager, "upgrades-to-the-second-release", "second", upgrade, SUCCEEDS, leaves="second"),
    ]


CASES = [
    Case("apt", "refuses-to-install-from-a-tree-signed-by-another-key", "other-key", f"{APT_UPDATE} && {APT_INSTALL}",
         EITHER, APT_SIGNATURE),
    Case("apt", "refuses-to-install-from-a-tree-whose-valid-until-has-passed", "expired",
         f"{APT_UPDATE} && {APT_INSTALL}", EITHER, re.compile(r"^[WE]: .*is expired", re.M)),
    Case("apt", "updates-from-a-tree-with-a-changed-package", "changed-package", APT_UPDATE, SUCCEEDS),
    Case("apt", "refuses-to-install-a-changed-package-for-its-hash-sum-mismatch", "changed-package", APT_INSTALL,
         FAILS, re.compile("Hash Sum mismatch")),
    Case("apt", "installs-the-first-release", "first", f"{APT_UPDATE} && {APT_INSTALL}", SUCCEEDS, leaves="first"),
    Case("apt", "has-installed-a-program-that-writes-the-ten-lines", None, PROGRAM, SUCCEEDS),
    Case("apt", "refuses-to-upgrade-from-a-tree-signed-by-another-key", "other-key", f"{APT_UPDATE} && {APT_UPGRADE}",
         EITHER, APT_SIGNATURE, "first"),
    Case("apt", "upgrades-to-the-second-release", "second", f"{APT_UPDATE} && {APT_UPGRADE}", SUCCEEDS,
         leaves="second"),
    *rpm_cases("dnf", "install liikuja", "upgrade", EITHER, "checksum"),
    *rpm_cases("zypper", "install liikuja", "update", FAILS, "digest verification failed"),
]


@pytest.mark.parametrize("case", CASES, ids=[f"{case.manager}-{case.name}" for case in CASES])
def test_package_manager_takes_the_tree_as_its_users_would(case, systems, proof):
    system = systems.get(case.manager)
    if case.command == PROGRAM:
        expect_lines(os.path.join(system.root, system.manager.target), PROGRAM, TOP,
                     f"{PROGRAM}, installed by {case.manager},")
        return
    command = system.manager.prefix + case.command
    said = f"{case.manager} {case.command} from the tree {case.tree}"
    done = system.with_tree(case.tree, command)
    status, output = done.returncode, done.stdout
    if case.ends == SUCCEEDS:
        assert status == 0, f"{said} fails, status {status}:\n{output}"
    elif case.ends == FAILS:
        assert status != 0, f"{said} succeeds:\n{output}"
    found = case.says.search(output) if case.says else None
    assert found or not case.says, f"{said} ends with status {status}, but says nothing that matches " \
                                   f"{case.says.pattern!r}:\n{output}"
    want = {"first": proof.first, "second": proof.second, None: ""}[case.leaves]
    installed = system.installed()
    assert installed.startswith(f"{want}-") if want else not installed, \
        f"{said} leaves liikuja {installed or 'not installed'}, not {want or 'none'}"
    line = output[output.rfind("\n", 0, found.start()) + 1:].partition("\n")[0] if found else ""
    print(f"{said}: status {status}, liikuja {installed or 'not installed'}" + (f": {line}" if line else ""))
