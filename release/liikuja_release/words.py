"""How the tools write: names shown as bash's printf %q shows them, so that a
control character or a space in a hostile name cannot forge a message, the
headings of a run's steps, and times as a person reads them."""

import os
import sys
import time

# What bash's printf %q escapes with a backslash where it needs no $'...'.
_SPECIAL = frozenset(b" !\"$&'()*,;<>?[\\]^`{|}")
# What it escapes only at the start of a word.
_LEADING = frozenset(b"#~")
_ESCAPES = {7: "a", 8: "b", 9: "t", 10: "n", 11: "v", 12: "f", 13: "r", 27: "E", 39: "'", 92: "\\"}


def as_bytes(name):
    """A name as the bytes the kernel has: a str is encoded as os.fsencode does."""
    return name if isinstance(name, bytes) else os.fsencode(name)


def shown(name):
    """The name as bash's printf %q prints it in the C locale."""
    data = as_bytes(name)
    if not data:
        return "''"
    if any(byte < 32 or byte > 126 for byte in data):
        inner = "".join(
            "\\" + _ESCAPES[byte]
            if byte in _ESCAPES
            else chr(byte)
            if 32 <= byte <= 126
            else f"\\{byte:03o}"
            for byte in data
        )
        return f"$'{inner}'"
    out = []
    for index, byte in enumerate(data):
        if byte in _SPECIAL or (index == 0 and byte in _LEADING):
            out.append("\\")
        out.append(chr(byte))
    return "".join(out)


def program():
    """The tool's name, as its messages begin: its launcher's file name."""
    return os.path.basename(sys.argv[0])


def say(*words):
    """One line on standard output, of the words joined by spaces."""
    print(" ".join(words), flush=True)


def warn(*words):
    """One line on standard error, after the tool's name, as its refusals are."""
    print(f"{program()}: {' '.join(words)}", file=sys.stderr, flush=True)


def heading(*words):
    """The heading of a run's step: an empty line, then ==> and the words."""
    print(f"\n==> {' '.join(words)}", flush=True)


def utc(seconds):
    """The time, in seconds since 1970, as a person reads it."""
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(int(seconds)))


def rfc2822(seconds):
    """The time as `date -u -R` prints it, as apt's indexes name dates."""
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(int(seconds)))
