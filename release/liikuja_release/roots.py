"""The sandboxes' roots, made without privilege in a folder of the user's
subordinate ids (sandbox): empty ones, and fresh Debian ones from the
mirror apt is configured with. A run's roots are gone when it ends; those
of a run killed by SIGKILL, which nothing can answer, the next run removes."""

import dataclasses
import glob
import os
import re
import subprocess
import sys

from . import sandbox as sandbox_
from . import words
from .lifecycle import Failed, Refused, refuse
from .sandbox import in_namespace, namespaced

ROOTS = "/tmp/liikuja-roots.????????"
# A run's unpacking folder, as this package's runs and the shell's name it.
UNPACKING = re.compile(r"/tmp/liikuja-unpacking\.[A-Za-z0-9]{8}")
RUN_LINE = re.compile(r"[0-9]+ [0-9]+")


@dataclasses.dataclass(frozen=True)
class Roots:
    """The run's roots: their folder, the namespace root's, mode 700, which no
    other account, nor another run's sandbox, can reach into; mmdebstrap's
    TMPDIR, `unpacking`; and the caller's folder `groups`, beside which
    `groups`.log has what unshare said."""

    folder: str
    unpacking: str
    groups: str

    def path(self, name):
        return os.path.join(self.folder, name)


def apt_mirror(run):
    """The mirror apt is configured with."""
    listed = run.output(["apt-get", "indextargets", "--format", "$(REPO_URI) $(CODENAME)"], check=False)
    for line in listed.splitlines():
        fields = line.split()
        if "-" not in (fields[1] if len(fields) > 1 else ""):
            if fields:
                return fields[0]
            break
    refuse("apt names no mirror to make a Debian root from")


def _namespace_output(run, args, **options):
    """The status and output, as text, of the command run as the namespace's root."""
    child = run.start(namespaced(args), stdout=subprocess.PIPE, **options)
    out, _ = child.communicate()
    status = run.wait(child)
    return status, os.fsdecode(out)


def run_named(pid):
    """The process and the time it started at, `PID STARTTIME`, which no other
    process of this system has; None where it is gone, or has ended and is
    left unreaped, as a killed run is where no process reaps orphans."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.readline().rsplit(b") ", 1)[1].split()
    except (OSError, IndexError):
        return None
    if len(fields) <= 19 or fields[0] == b"Z":
        return None
    return f"{pid} {fields[19].decode()}"


def parse_run(text):
    """The run and its unpacking folder that a roots' .run file names, two
    lines, each ended; None where it is not so."""
    lines = text.split("\n")
    if len(lines) < 3:
        return None
    run, left = lines[0].strip(" \t"), lines[1].strip(" \t")
    return (run, left) if RUN_LINE.fullmatch(run) else None


def make_roots(run, folder):
    """Makes the folder of the run's roots, as the namespace's root, and
    mmdebstrap's TMPDIR; both, and every sandbox still running, are gone when
    the run ends. The roots' file .run names the run and its unpacking
    folder, which remove_killed_runs reads. `folder` is a new folder of the
    caller's."""
    os.mkdir(folder, 0o700)
    os.chmod(folder, 0o700)
    made = {}
    run.call_at_exit(lambda: remove_roots(run, made.get("folder"), made.get("unpacking")))
    remove_killed_runs(run)
    # mmdebstrap's TMPDIR, where a stop before it has set its own cleanup
    # leaves its keyring's folder and its root. Mode 711: the namespace must
    # pass through to that root, and no other account can list their names.
    made["unpacking"] = unpacking = run.make_folder("/tmp", "liikuja-unpacking", 0o711)
    log = f"{folder}.log"
    script = (
        'roots=$(mktemp -d /tmp/liikuja-roots.XXXXXXXX) &&\n'
        '    printf "%s\\n" "$1" "$2" >"$roots/.run" && echo "$roots"'
    )
    with open(log, "wb") as said, run.held():
        status, out = _namespace_output(run, ["sh", "-c", script, "sh", run_named(os.getpid()), unpacking], stderr=said)
        if status == 0:
            made["folder"] = out.rstrip("\n")
    if status:
        namespace_refused(log)
    return Roots(made["folder"], unpacking, folder)


def remove_killed_runs(run):
    """Removes the roots that a run of this user left, killed by SIGKILL, which
    the user alone cannot remove, being its subordinate root's: only those of
    that root whose .run names a process that is gone, since another run that
    goes on keeps its own."""
    found = sandbox_.subordinate_range(sandbox_.id_file("/etc/subuid"), *sandbox_.account())
    if not found:
        return
    quiet = {"stderr": subprocess.DEVNULL}
    for folder in sorted(glob.glob(ROOTS), key=os.fsencode):
        try:
            stat = os.lstat(folder)
        except OSError:
            continue
        if not os.path.isdir(folder) or os.path.islink(folder) or str(stat.st_uid) != found[0]:
            continue
        _, text = _namespace_output(run, ["cat", "--", f"{folder}/.run"], **quiet)
        named = parse_run(text)
        if not named or run_named(named[0].split(" ")[0]) == named[0]:
            continue
        in_namespace(run, ["rm", "-rf", "--one-file-system", "--", folder], check=False, **quiet)
        # Its unpacking folder too, the user's own, where it is one.
        left = named[1]
        if not (UNPACKING.fullmatch(left) and os.path.isdir(left) and not os.path.islink(left)):
            continue
        if os.stat(left).st_uid == os.geteuid() and empty_unpacked(run, left, **quiet) == 0:
            run.call(["rm", "-rf", "--one-file-system", "--", left], check=False, **quiet)


def namespace_refused(log):
    """Refuses with what unshare said, in the file log, and why it can say so."""
    with open(log, "rb") as said:
        text = os.fsdecode(said.read()).rstrip("\n")
    user = sandbox_.account()[0]
    if re.search(r"^new[ug]idmap: ", text, re.M):
        refuse(
            f"newuidmap or newgidmap refuses {user} the subordinate ids that /etc/subuid and /etc/subgid"
            f" give it first: {text}"
        )
    if text:
        print(text, file=sys.stderr, flush=True)
    refuse(
        f"no user namespace of {user}'s subordinate ids can be made here (in a chroot, enter the root"
        " with pivot_root instead; newuidmap and newgidmap of uidmap must be installed)"
    )


def remove_roots(run, folder, unpacking):
    """At the run's end: stops every sandbox still running, then removes the
    roots from inside the namespace."""
    run.stop_groups(list(run.running))
    if folder:
        in_namespace(run, ["rm", "-rf", "--one-file-system", "--", folder], check=False)
    if unpacking:
        empty_unpacked(run, unpacking)


def empty_unpacked(run, folder, **options):
    """Empties the folders of the subordinate ids in the unpacking folder from
    inside their namespace, which can reach into them but not unlink them
    from it: the user's own rm removes the rest. Its status."""
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return 1
    theirs = [
        entry.path
        for entry in entries
        if entry.is_dir(follow_symlinks=False) and entry.stat(follow_symlinks=False).st_uid != os.geteuid()
    ]
    if not theirs:
        return 0
    script = 'for folder; do cd "$folder" && find . -xdev -mindepth 1 -delete; done'
    return in_namespace(run, ["sh", "-c", script, "sh", *theirs], check=False, **options)


def new_root(run, roots, name, *folders):
    """Makes the new root folder `name` of the roots, and the folders in it."""
    script = 'cd "$1" && mkdir -m 755 "$2" && cd "$2" && shift 2 && mkdir -p proc dev "$@"'
    in_namespace(run, ["sh", "-c", script, "sh", roots.folder, name, *folders])


def put_file(run, path, data):
    """Writes the bytes to the file `path`, in a root that nothing has run in yet."""
    child = run.start(namespaced(["sh", "-c", 'cat >"$1"', "sh", path]), stdin=subprocess.PIPE)
    child.communicate(data)
    status = run.wait(child)
    if status:
        raise Failed(128 - status if status < 0 else status, ["put_file", path])


def new_debian_root(run, roots, log, name, suite, *packages):
    """Makes a fresh minimal root of Debian's suite, with the packages added,
    as the sandbox's root `name` of the roots; its log goes to the file log.
    Made without privilege, by mmdebstrap in a namespace of the user's
    subordinate ids, its files are theirs from the start; its devices are the
    sandbox's."""
    try:
        mirror = apt_mirror(run)
    except Refused as refusal:  # said, and then mmdebstrap tried, as the shell's tools did
        words.warn(str(refusal))
        mirror = ""
    with open(log, "wb") as said:
        status = debian_root_unpacked(run, roots, roots.path(name), mirror, suite, *packages, stderr=said)
    if status:
        with open(log, "rb") as said:
            sys.stderr.buffer.write(said.read())
        sys.stderr.flush()
        refuse(f"mmdebstrap could not make a {suite} root")


def debian_root_unpacked(run, roots, root, mirror, suite, *packages, stderr=None):
    """mmdebstrap's root, unpacked into the new folder root by the namespace's
    root; its status, as pipefail gives it. mmdebstrap's timeout is in the
    foreground, so that its children stay in the group that a stop ends."""
    left = sandbox_.seconds_left(run)
    make = [
        "timeout", "--foreground", str(0 if left is None else left),
        "mmdebstrap", "--mode=unshare", "--variant=minbase", "--skip=output/dev",
        f"--include={','.join(packages)}", suite, "-", mirror,
    ]  # fmt: skip
    environment = dict(os.environ, TMPDIR=roots.unpacking)
    maker = run.start(make, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, env=environment)
    try:
        unpacker = run.start(
            namespaced(["sh", "-c", 'mkdir -m 755 "$1" && tar -x -C "$1"', "sh", root]),
            stdin=maker.stdout, stdout=subprocess.DEVNULL, stderr=stderr,
        )
    finally:
        maker.stdout.close()
    statuses = [run.wait(unpacker), run.wait(maker)]
    status = next((status for status in statuses if status), 0)
    return 128 - status if status < 0 else status
