"""CI's confinement of the package managers that take the published trees,
as root of CI's own throwaway system: bubblewrap's PID, network, IPC, UTS
and cgroup namespaces, a root folder of its own for its /, a /proc and a
/dev of its own, and nothing of this system's but what it is given
read-only; with no network, the tree served as a file:// URL is all that it
can reach."""

import os
import subprocess

# How long, in seconds, anything may run confined.
LIMIT = 300
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# What dpkg and rpm need of a system's root to install and remove: files'
# owners and modes, accounts' ids, and chroot for rpm's scripts; not the
# mounts, so that none of this system's read-only ones is made writable.
CAPABLE = ["--cap-drop", "ALL"] + [option for capability in (
    "CHOWN", "DAC_OVERRIDE", "DAC_READ_SEARCH", "FOWNER", "FSETID", "KILL", "SETGID", "SETUID", "SETPCAP",
    "SYS_CHROOT", "SETFCAP", "AUDIT_WRITE") for option in ("--cap-add", f"CAP_{capability}")]


def confined(root, command, ro=(), capable=False, **options):
    """Runs the command confined, with the folder `root` as its /, each
    (source, dest) of `ro` this system's source mounted read-only at dest;
    with the capabilities that dpkg and rpm install with where `capable`,
    else none. Its processes end with it (--die-with-parent); past LIMIT
    seconds, it is stopped and the proof fails."""
    mounts = [option for source, dest in ro for option in ("--ro-bind", source, dest)]
    args = ["bwrap", "--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup",
            "--die-with-parent", "--new-session", *(CAPABLE if capable else ["--cap-drop", "ALL"]),
            "--bind", root, "/", "--proc", "/proc", "--dev", "/dev", *mounts, "--chdir", "/", "--", *command]
    env = {"HOME": "/root", "PATH": PATH, "LC_ALL": "C", "TMPDIR": "/tmp"}
    try:
        return subprocess.run(args, env=env, timeout=LIMIT, text=True, errors="surrogateescape", **options)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"stopped {' '.join(command)} after {LIMIT} seconds") from None


def system_folders():
    """This system's own folders, to be mounted read-only at their places."""
    return [(folder, folder) for folder in ("/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64")
            if os.path.exists(folder)]


def new_root(roots, name, *folders):
    """The new, empty root folder `name` of the folder roots, with the folders in it."""
    root = os.path.join(roots, name)
    os.mkdir(root, 0o755)
    os.chmod(root, 0o755)
    for folder in ("proc", "dev", *folders):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    return root


def expect_lines(root, program, top, what):
    """Fails unless the program, started with no input confined in the root,
    where nothing else of this system's is, writes the ten lines that a run
    writes; `what` says which program that was."""
    done = confined(root, [program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(os.path.join(top, "tests/output.txt"), errors="surrogateescape") as expected:
        written = done.stdout.replace("\r", "")
        assert written == expected.read(), f"{what} writes other lines than a run should:\n{done.stdout[:2000]}"
    print(f"{what} writes the ten lines")
