"""Where publish puts its tree: a folder that no account but the maintainer's
(and root) can write, held for one run by a lock that no other account can
take, and the new tree put in place of the old, or of nothing, in one step
of the kernel's."""

import ctypes
import errno
import fcntl
import grp
import os
import pwd
import stat

from .lifecycle import refuse
from .words import shown

# renameat2's flags, and the folder that names relative to the working one.
FLAGS = {"noreplace": 1, "exchange": 2}
AT_FDCWD = -100
# What the kernel or the file system says where it cannot rename so.
CANNOT = (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP)


def dirname(path):
    """The folder of the path, as coreutils' dirname prints it."""
    bare = path.rstrip("/")
    if not bare:
        return "/" if path else "."
    if "/" not in bare:
        return "."
    return bare[: bare.rindex("/")].rstrip("/") or "/"


def basename(path):
    """The last name of the path, as coreutils' basename prints it."""
    bare = path.rstrip("/")
    return bare.rsplit("/", 1)[-1] if bare else path[:1]


def _renameat2():
    function = ctypes.CDLL(None, use_errno=True).renameat2
    function.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint)
    function.restype = ctypes.c_int
    return function


def renamed(flag, source, dest):
    """Renames source to dest in one step, as renameat2 with the flag: exchange,
    where both must be there, or noreplace, where dest must not be (mv before
    coreutils 9.5, Debian 12's, can do neither). Returns (status, said): 0, 3
    where the kernel or the file system cannot, 4 where dest is there already,
    1 on any other failure, and the reason."""
    try:
        function = _renameat2()
    except AttributeError:
        return 3, os.strerror(errno.ENOSYS)
    if function(AT_FDCWD, os.fsencode(source), AT_FDCWD, os.fsencode(dest), FLAGS.get(flag, flag)) == 0:
        return 0, ""
    code = ctypes.get_errno()
    return (3 if code in CANNOT else 4 if code == errno.EEXIST else 1), os.strerror(code)


def check_exchange(staged):
    """Refuses unless the folder staged, in which the new tree is made, can take
    it in place of the old in one step, as two folders in it show."""
    one, other, gone = (os.path.join(staged, name) for name in ("one", "other", "gone"))
    os.mkdir(one)
    os.mkdir(other)
    status, said = renamed("exchange", one, other)
    if status == 0:
        status, said = renamed("noreplace", one, gone)
    if status == 3:
        refuse(f"the file system of {dirname(staged)} cannot exchange two folders in one step",
               f"({said}), as the new tree takes the old one's place: publish into a folder on a local file system",
               "(ext4, XFS, Btrfs, tmpfs), and copy it from there to where it is served")
    if status:
        refuse(f"{shown(staged)} cannot take the new tree: {said}")
    os.rmdir(gone)
    os.rmdir(other)


def put_in_place(run, tree, repository, had_tree):
    """Puts the tree in place of the folder repository, which was there when the
    run began if had_tree, in one step: the old tree is then at tree, and goes
    with the run. A name taken meanwhile is refused, as it is. No stop is taken
    from here on: the run ends with one tree or the other in place."""
    run.ending = True
    status, said = renamed("exchange" if had_tree else "noreplace", tree, repository)
    if status == 4:
        refuse(f"{shown(repository)} was made while the run made its tree, and is left as it is: look",
               "at what it holds, and publish again")
    if status:
        refuse(f"the new tree cannot take the place of {shown(repository)}: {said}")


def _user():
    """This account's name, as id -un prints it."""
    return _user_name(os.geteuid())


def _user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def group_members(group):
    """The accounts that the group (its number) holds: those it lists, then
    those whose own group it is."""
    try:
        listed = list(grp.getgrgid(group).gr_mem)
    except KeyError:
        listed = []
    return listed + [account.pw_name for account in pwd.getpwall() if account.pw_gid == group]


def other_member(group, members=group_members):
    """Another account than this one that the group (its number) holds, or None."""
    me = _user()
    return next((member for member in members(group) if member != me), None)


def group_name(group):
    try:
        return grp.getgrgid(group).gr_name
    except KeyError:
        return ""


def ancestor_safe(owner, mode, uid):
    """Whether a folder of that owner and mode keeps every account but uid and
    root from moving what is in it away: only theirs, and not writable by
    others, or sticky."""
    return owner in (uid, 0) and bool(mode & 0o1000 or not mode & 0o022)


def check_ancestors(folder, lstat=os.lstat):
    """Refuses where an account other than this one and root could move a
    folder above folder away, and put one of its own at its name."""
    above = folder
    while above != "/" and dirname(above) != above:
        above = dirname(above)
        found = lstat(above)
        if not ancestor_safe(found.st_uid, stat.S_IMODE(found.st_mode), os.geteuid()):
            refuse(f"{above},",
                   f"above {folder}, is not only {_user()}'s and root's to change, and another account could put",
                   "a folder of its own in its place: publish into a folder whose every folder above is yours or",
                   "root's alone")


def check_parent(parent, lstat=os.lstat, members=group_members):
    """Refuses where an account other than this one and root could write the
    folder parent, and so take the name of the tree in it, or of its lock, or
    could move a folder above it."""
    check_ancestors(parent, lstat)
    found = lstat(parent)
    mode = stat.S_IMODE(found.st_mode)
    if found.st_uid not in (os.geteuid(), 0):
        refuse(f"{parent} belongs to {_user_name(found.st_uid)}, not to",
               f"{_user()}, and that account could take the place of the tree in it: publish into a folder of your own")
    if mode & 0o002:
        sticky = (" (its sticky bit keeps others from what is there, not from a name that is free)"
                  if mode & 0o1000 else "")
        refuse(f"{parent} is writable by every account, any of which could take the name of",
               f"the tree in it{sticky}: publish into a folder that only you can write (chmod o-w, or a folder in",
               "your home)")
    if not mode & 0o020:
        return
    # With an access list, the group's bits are the most that any named account or group may have.
    if has_access_list(parent):
        refuse(f"{parent} has an access list that may let other accounts write",
               "it: publish into a folder that only you can write (setfacl -b, chmod g-w)")
    other = other_member(found.st_gid, members)
    if other is not None:
        refuse(f"{parent} is writable by the group {group_name(found.st_gid)}, which {other} is in too, who could",
               "take the name of the tree in it: publish into a folder that only you can write (chmod g-w)")


def has_access_list(path):
    """Whether the file has an access list beyond its mode, as ls -l marks with +."""
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError:
        return False
    return any(name in names for name in ("system.posix_acl_access", "system.posix_acl_default", "system.nfs4_acl"))


def hold_lock(run, repository):
    """Holds the repositories' folder for this run alone by a lock of this
    account's: the file .<name>.lock beside it, mode 600, which no other account
    can make there (check_parent) nor open; it goes with the run. Returns the
    descriptor that holds it, left open until the process ends, after the run
    has removed the file: a run that came meanwhile then finds its file gone."""
    folder = dirname(repository)
    file = f"{folder}/.{basename(repository)}.lock"
    if os.path.islink(file):
        refuse(f"{shown(file)}, the lock of {shown(repository)}, is a link: remove it")
    with run.held():
        try:
            lock = os.open(file, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
        except OSError:
            refuse(f"{shown(file)} cannot be opened, to hold {shown(repository)} for",
                   "this run alone")
        if not _own_file(file):
            refuse(f"{shown(file)}, the lock of {shown(repository)}, is no file of",
                   f"{_user()}'s: remove it")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            refuse(f"another release/publish runs in {folder}")
        # A run that ended meanwhile has removed the file that this one opened.
        if not _same_file(file, lock):
            refuse(f"another release/publish runs in {folder}")
        run.remove_at_exit(file)
    return lock


def _own_file(path):
    try:
        found = os.stat(path)
    except OSError:
        return False
    return stat.S_ISREG(found.st_mode) and found.st_uid == os.geteuid()


def _same_file(path, descriptor):
    try:
        named, held = os.stat(path), os.fstat(descriptor)
    except OSError:
        return False
    return (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino)
