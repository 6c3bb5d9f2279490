"""What proves a downloaded release before anything reads it: a private copy
of its folder (intake), one strong signature of its SHA256SUMS made by a key
that is good now, and each file against its line; and how make-release
signs. Every file is hostile until then, and a name is data: compared as
bytes, never a pattern."""

import dataclasses
import datetime
import hashlib
import os
import re
import subprocess
import time

from . import intake, words
from .lifecycle import refuse
from .words import shown

# The seconds that gpg and gpgv may take over a keyring or a signature, and
# how far ahead of this machine's clock a signature may be dated.
GPGV_LIMIT = 60
SKEW_LIMIT = 300

_STATUS_PREFIX = b"[GNUPG:] "
_FINGERPRINT = re.compile(r"[0-9A-F]{40,}")
_STAMP = re.compile(r"([0-9]{4})([0-9]{2})([0-9]{2})T([0-9]{2})([0-9]{2})([0-9]{2})")
_SUM_LINE = re.compile(rb"([0-9a-f]{64})  ([^/\x00-\x1f\x7f]+)")
_NEXT = (
    "run this where gpg can ask for it, from a terminal of this account's own, with GPG_TTY=$(tty), "
    "or preset the passphrase in gpg-agent (gpg-preset-passphrase), and try again"
)


def keyring_option(argv, usage):
    """The keyring that a leading --keyring FILE names, or "", and the
    arguments after it; refused with the usage where FILE is missing."""
    if argv[:1] != ["--keyring"]:
        return "", argv
    if len(argv) < 2:
        refuse(usage)
    return argv[1], argv[2:]


def trusted_keyring(run, checkout, keyring):
    """The keyring a release is to be proven with, or, where none is named,
    this tree's KEYS; refused where this tree is a source archive unpacked,
    whose KEYS came with the release it would prove, and so proves nothing of
    it. The file, not its keys: a genuine archive's are the repository's
    KEYS, which users name."""
    keys = str(checkout.path("KEYS"))
    if not checkout.in_git():
        if not keyring:
            refuse(
                "this tree is a source archive unpacked, whose KEYS came with the release it would",
                "prove: name the keys that sign releases, got from elsewhere, with --keyring FILE (see RELEASING.md)",
            )
        if intake.same_file(run, keyring, keys):
            refuse(
                f"the keyring {shown(keyring)} is the KEYS of this source archive,",
                "which came with the release it would prove: take the keys from elsewhere (see RELEASING.md)",
            )
    return keyring or keys


def _read_text(path):
    """A file of gpg's as text, without its last newlines, as $(cat) gives it."""
    with open(path, "rb") as file:
        return os.fsdecode(file.read()).rstrip("\n")


def import_keyring(run, keyring, folder):
    """Puts the public keys of the keyring (armored or binary), copied into
    the folder, into folder/keyring.gpg, the binary keyring that gpgv reads."""
    gnupg, keys, exported = (os.path.join(folder, name) for name in ("gnupg", "keys", "keyring.gpg"))
    gpg = ["gpg", "--homedir", gnupg, "--batch", "--quiet", "--no-autostart"]
    run.call(["mkdir", "-m", "700", "--", gnupg])
    intake.copy_keyring(run, keyring, keys)
    with open(os.path.join(folder, "gpg.log"), "wb") as log:
        status, _ = intake.limited(run, GPGV_LIMIT, [*gpg, "--import", keys], stderr=log)
    with open(exported, "wb") as out:
        if not status:
            status, _ = intake.limited(run, GPGV_LIMIT, [*gpg, "--export"], stdout=out)
    if status or not os.path.getsize(exported):
        refuse(f"no public key in {shown(keyring)}: {_read_text(os.path.join(folder, 'gpg.log'))}")


def seconds(stamp):
    """The seconds since 1970 at which gpgv's timestamp is, which it may give
    as such or as yyyymmddThhmmss; None where it is neither."""
    if re.fullmatch(r"[0-9]+", stamp):
        return int(stamp)
    match = _STAMP.fullmatch(stamp)
    if not match:
        return None
    try:
        made = datetime.datetime(*map(int, match.groups()), tzinfo=datetime.timezone.utc)
    except ValueError:
        return None
    return int(made.timestamp())


def strong_digest(number):
    """Whether the OpenPGP digest algorithm numbered so is one of SHA-2, by
    which no one can yet forge a signature, as by MD5 (1), SHA-1 (2),
    RIPEMD-160 (3)."""
    return number in ("8", "9", "10", "11")


def digest_name(number):
    return {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}.get(number, f"number {number}")


def status_lines(data):
    """gpg's status lines in its output, without their "[GNUPG:] "."""
    return [os.fsdecode(line[len(_STATUS_PREFIX):]) for line in data.split(b"\n") if line.startswith(_STATUS_PREFIX)]


def _fields(lines, keyword):
    """The fields of the first line of the keyword, [] where none is."""
    return next((line.split() for line in lines if line.split()[:1] == [keyword]), [])


def _field(fields, index):
    return fields[index] if index < len(fields) else ""


def signer_of(lines):
    """Whose the signature is: the primary key's fingerprint of the VALIDSIG
    line, where gpgv gives it, else the signing key's."""
    fields = _fields([line for line in lines if line.startswith("VALIDSIG ")], "VALIDSIG")
    signer = _field(fields, 10) or _field(fields, 1)
    return signer if _FINGERPRINT.fullmatch(signer) else _field(fields, 1)


def signature_problem(lines, now):
    """What makes the signature that gpgv's status lines tell of no good one,
    or None where it is good. One detached signature counts, of the file's
    bytes, by a key that is neither revoked nor expired, strong, and not made
    ahead of the clock `now`."""
    signer = signer_of(lines)
    for keyword, problem in (
        ("REVKEYSIG", f"its key {signer} is revoked"),
        ("EXPKEYSIG", f"its key {signer} has expired"),
        ("EXPSIG", "the signature has expired"),
        ("BADSIG", "it does not match SHA256SUMS"),
        ("NO_PUBKEY", "no key of the keyring made it"),
        ("PLAINTEXT", "it is a signed message, not a detached signature"),
    ):
        if any(line.startswith(keyword + " ") for line in lines):
            return problem
    digest = _field(_fields(lines, "ERRSIG"), 3)
    if digest:
        if not strong_digest(digest):
            return f"its digest is {digest_name(digest)}, by which a signature can be forged"
        return "it cannot be checked"
    if sum(line.startswith("NEWSIG") for line in lines) > 1:
        return "it holds more than one signature"
    valid = [line for line in lines if line.startswith("VALIDSIG ")]
    if len(valid) != 1:
        return "gpgv finds no good signature in it"
    fields = valid[0].split()
    if not strong_digest(_field(fields, 8)):
        return f"its digest is {digest_name(_field(fields, 8))}, by which a signature can be forged"
    if _field(fields, 9) != "00":
        return f"it signs a text made of SHA256SUMS (class {_field(fields, 9)}), not its bytes"
    made = seconds(_field(fields, 3))
    if made is None:
        return f"gpgv gives no time it was made at, but {shown(_field(fields, 3))}"
    if made > now + SKEW_LIMIT:
        return (
            f"it is dated {words.utc(made)}, ahead of this machine's clock by more than {SKEW_LIMIT} seconds"
        )
    return None


@dataclasses.dataclass(frozen=True)
class Signature:
    signer: str
    status_lines: tuple


def check_signature(run, folder, keyring, work, told=None):
    """Refuses unless folder/SHA256SUMS.asc is a good signature of its
    SHA256SUMS by a key of the keyring (armored or binary public keys), as
    signature_problem and gpgv's status lines tell; work is a new folder for
    gpg's files, and `told`, if given, tells the keyring. Prints whose
    signature it is."""
    run.call(["mkdir", "-m", "700", "--", work])
    import_keyring(run, keyring, work)
    status_path, log_path = os.path.join(work, "gpgv.status"), os.path.join(work, "gpgv.log")
    with open(status_path, "wb") as status_file, open(log_path, "wb") as log:
        descriptor = status_file.fileno()
        status, _ = intake.limited(
            run, GPGV_LIMIT,
            ["gpgv", "--keyring", os.path.join(work, "keyring.gpg"), "--status-fd", str(descriptor),
             os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, pass_fds=(descriptor,),
        )
    if status in (124, 137):
        refuse(f"gpgv takes more than {GPGV_LIMIT} seconds over SHA256SUMS.asc, which no signature of it needs")
    with open(status_path, "rb") as status_file:
        lines = status_lines(status_file.read())
    signer = signer_of(lines)
    problem = signature_problem(lines, int(time.time()))
    if problem:
        refuse(
            "SHA256SUMS.asc is no good signature of SHA256SUMS by",
            f"{told or 'a key of ' + shown(keyring)}: {problem}\n{_read_text(log_path)}",
        )
    print(f"SHA256SUMS.asc: a good signature of SHA256SUMS by {signer}")
    return Signature(signer, tuple(lines))


@dataclasses.dataclass(frozen=True)
class Sums:
    sums: dict  # each listed name's checksum
    listed: list  # the names, as listed


def read_sums(folder):
    """The checksums that folder/SHA256SUMS lists; refused on a line that is
    not a checksum and a plain file's name, or that names a file twice."""
    with open(os.path.join(folder, "SHA256SUMS"), "rb") as file:
        data = file.read()
    # The shell dropped a NUL byte from a name, which would then be another.
    if b"\0" in data:
        refuse("SHA256SUMS holds a NUL byte")
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    sums, listed = {}, []
    for line in lines:
        match = _SUM_LINE.fullmatch(line)
        if not match:
            refuse("SHA256SUMS has a line that is not a checksum and a plain file's name:", shown(line))
        name = os.fsdecode(match[2])
        if name.startswith("-") or name in ("SHA256SUMS", "SHA256SUMS.asc") or name in sums:
            refuse(f"SHA256SUMS lists {shown(name)} where no release file can be")
        sums[name] = match[1].decode()
        listed.append(name)
    if not listed:
        refuse("SHA256SUMS lists no file")
    return Sums(sums, listed)


def file_sum(path):
    """The SHA-256 checksum of the file, in hexadecimal."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while chunk := file.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def check_sums(folder):
    """The names that folder/SHA256SUMS lists, as listed; refused unless the
    folder holds exactly those files, SHA256SUMS and its signature, and each
    matches its checksum."""
    found = read_sums(folder)
    for name in os.listdir(folder):
        if name not in found.sums and name not in ("SHA256SUMS", "SHA256SUMS.asc"):
            refuse(f"{shown(name)} is not in SHA256SUMS")
    for name in found.listed:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            refuse(f"{shown(name)}, listed in SHA256SUMS, is not in the release")
        if file_sum(path) != found.sums[name]:
            refuse(f"{shown(name)} does not match its checksum in SHA256SUMS")
    return list(found.listed)


def maintainer_key():
    """The maintainer's key, as debsign chooses it."""
    return os.environ.get("DEBSIGN_KEYID") or f"<{os.environ.get('DEBEMAIL', '')}>"


def sign_as(run, key, *options, check=True, **call_options):
    """Runs gpg with the options as the key signs, with a digest that the
    proofs take whatever gpg's settings prefer; its status."""
    return run.call(
        ["gpg", "--batch", "--yes", "--armor", "--digest-algo", "SHA512", "--local-user", key, *options],
        check=check, **call_options,
    )


def sign(run, source, dest, *options, check=True, **call_options):
    """Signs the file source into dest with the maintainer's key, with gpg's
    options beside."""
    return sign_as(
        run, maintainer_key(), *options, "--output", dest, "--detach-sign", source, check=check, **call_options
    )


def failure_code(lines):
    """gpg-error's code of the last FAILURE or ERROR of gpg's status lines,
    below its source, in the low 16 bits; the field as it is where it is no
    number, "" where there is none."""
    code = ""
    for line in lines:
        fields = line.split()
        if fields[:1] in (["FAILURE"], ["ERROR"]):
            code = fields[-1]
    return str(int(code) & 65535) if re.fullmatch(r"[0-9]+", code) else code


def trial_problem(lines, key, log, otherwise=""):
    """Why the key cannot sign, by gpg's status lines and its messages, the
    log; where there is no key, `otherwise` says what else to do: where the
    key is there but its passphrase was not given, making one anew would not
    help."""
    code = failure_code(lines)
    if code in ("17", "9"):
        return (
            f"no secret key of {key} signs here: {log}\nmake one as RELEASING.md says,"
            f" or name another in DEBSIGN_KEYID{otherwise}"
        )
    return {
        "32870": f"the key of {key} asks for its passphrase, but gpg has no terminal to ask on: {_NEXT}",
        "85": f"the key of {key} asks for its passphrase, but gpg has no pinentry to ask with: {_NEXT}",
        "99": f"the passphrase of the key of {key} was not given: its prompt was cancelled; {_NEXT}",
        "62": f"the passphrase of the key of {key} was not given: its prompt timed out; {_NEXT}",
        "11": f"the passphrase given for the key of {key} is not its passphrase: try again",
    }.get(code, f"the key of {key} cannot sign here: {log}")


def sign_trial(run, source, dest, folder, otherwise=""):
    """Signs the file source into dest as sign does; refused where it cannot,
    saying why by gpg's status lines, kept in the folder with its messages."""
    status_path, log_path = os.path.join(folder, "gpg.status"), os.path.join(folder, "gpg.log")
    with open(status_path, "wb") as status_file, open(log_path, "wb") as log:
        descriptor = status_file.fileno()
        status = sign(
            run, source, dest, "--status-fd", str(descriptor), check=False, stderr=log, pass_fds=(descriptor,)
        )
    if not status:
        return
    with open(status_path, "rb") as status_file:
        lines = status_lines(status_file.read())
    refuse(trial_problem(lines, maintainer_key(), _read_text(log_path), otherwise))


def check_key(run, signed, folder):
    """Refuses before anything is built where the maintainer's key cannot
    sign, if `signed`, with the new files of the trial in the folder."""
    if signed:
        sign_trial(
            run, "/dev/null", os.path.join(folder, "trial.asc"), folder,
            "; release/make-release --unsigned makes all but the signature",
        )
