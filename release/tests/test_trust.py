"""What proves a download: gpgv's status lines read as a good signature or
the reason for none, SHA256SUMS read and matched, the keyring a release is
proven with, and gpg's reasons for not signing; then all of it with gpg."""

import hashlib
import os
import subprocess

import pytest

from installed import require
from liikuja_release import checkout, intake, lifecycle, trust
from liikuja_release.words import shown

NOW = 1_750_000_000
KEY = "A" * 24 + "1234567890ABCDEF"
PRIMARY = "B" * 40


def refusal(call, *args, **options):
    with pytest.raises(lifecycle.Refused) as refused:
        call(*args, **options)
    return str(refused.value)


def validsig(made=NOW - 100, digest="10", kind="00", primary=PRIMARY):
    return f"VALIDSIG {KEY} 2025-06-15 {made} 0 4 0 22 {digest} {kind} {primary}"


def good(*lines, **fields):
    """The status lines of a good signature, with the lines beside."""
    return ["NEWSIG", f"KEY_CONSIDERED {PRIMARY} 0", f"GOODSIG {KEY[-16:]} M <m@liikuja.invalid>",
            *lines, validsig(**fields)]


def errsig(digest):
    return ["NEWSIG", f"ERRSIG {KEY[-16:]} 22 {digest} 00 {NOW} 9 -"]


WEAK = "by which a signature can be forged"


@pytest.mark.parametrize(
    "lines, problem",
    [
        (good(), None),
        (good("BADSIG 1 M"), "it does not match SHA256SUMS"),
        (["NEWSIG", f"BADSIG {KEY[-16:]} M"], "it does not match SHA256SUMS"),
        (good(f"EXPKEYSIG {KEY[-16:]} M"), f"its key {PRIMARY} has expired"),
        (good(f"REVKEYSIG {KEY[-16:]} M"), f"its key {PRIMARY} is revoked"),
        (good(f"EXPKEYSIG {KEY[-16:]} M", primary="-"), f"its key {KEY} has expired"),
        (good(f"EXPSIG {KEY[-16:]} M"), "the signature has expired"),
        (errsig("10") + [f"NO_PUBKEY {KEY[-16:]}"], "no key of the keyring made it"),
        (good("PLAINTEXT 62 0"), "it is a signed message, not a detached signature"),
        (errsig("1"), f"its digest is MD5, {WEAK}"),
        (errsig("2"), f"its digest is SHA-1, {WEAK}"),
        (errsig("3"), f"its digest is RIPEMD-160, {WEAK}"),
        (errsig("5"), f"its digest is number 5, {WEAK}"),
        (errsig("10"), "it cannot be checked"),
        (good("NEWSIG"), "it holds more than one signature"),
        (["NEWSIG"], "gpgv finds no good signature in it"),
        ([], "gpgv finds no good signature in it"),
        (good(validsig()), "gpgv finds no good signature in it"),
        (good(digest="2"), f"its digest is SHA-1, {WEAK}"),
        (good(digest="1"), f"its digest is MD5, {WEAK}"),
        (good(kind="01"), "it signs a text made of SHA256SUMS (class 01), not its bytes"),
        (good(made=NOW + 301), "it is dated 2025-06-15 15:11:41 UTC, ahead of this machine's clock by more than"
         " 300 seconds"),
        (good(made=NOW + 300), None),
        (good(made="20250615T150000"), None),
        (good(made="20250615T151200"), "it is dated 2025-06-15 15:12:00 UTC, ahead of this machine's clock by"
         " more than 300 seconds"),
        (good(made="yesterday"), "gpgv gives no time it was made at, but yesterday"),
        (good(made="$(x)"), "gpgv gives no time it was made at, but \\$\\(x\\)"),
        (good(made="20251315T000000"), "gpgv gives no time it was made at, but 20251315T000000"),
    ],
)
def test_signature_problem_names_what_makes_a_signature_no_good_one(lines, problem):
    assert trust.signature_problem(lines, NOW) == problem


@pytest.mark.parametrize(
    "stamp, made",
    [("1750000000", 1750000000), ("20250615T150640", 1750000000), ("20250615T15064", None), ("", None),
     ("2025-06-15", None), ("20250230T000000", None)],
)
def test_seconds_reads_both_forms_of_gpgvs_timestamps(stamp, made):
    assert trust.seconds(stamp) == made


@pytest.mark.parametrize(
    "lines, signer",
    [([validsig()], PRIMARY), ([validsig(primary="")], KEY), ([validsig(primary="b" * 40)], KEY), ([], "")],
)
def test_signer_of_is_the_primary_keys_fingerprint_where_gpgv_gives_it(lines, signer):
    assert trust.signer_of(lines) == signer


def test_status_lines_are_gpgs_own_without_their_prefix():
    data = b"gpg: a message\n[GNUPG:] NEWSIG\n [GNUPG:] FORGED\n[GNUPG:] GOODSIG 1 M"
    assert trust.status_lines(data) == ["NEWSIG", "GOODSIG 1 M"]


# SHA256SUMS

A, B = "a" * 64, "b" * 64


def sums_folder(tmp_path, data):
    (tmp_path / "SHA256SUMS").write_bytes(data)
    return tmp_path


@pytest.mark.parametrize(
    "data, sums",
    [
        (f"{A}  one\n{B}  two\n", {"one": A, "two": B}),
        (f"{A}  one\n{B}  two", {"one": A, "two": B}),
        (f"{A}  a name with spaces\n", {"a name with spaces": A}),
        (f"{A}  *star\n", {"*star": A}),
    ],
)
def test_read_sums_takes_a_checksum_and_a_plain_name_a_line(tmp_path, data, sums):
    read = trust.read_sums(sums_folder(tmp_path, data.encode()))
    assert (read.sums, read.listed) == (sums, list(sums))


def test_read_sums_takes_a_name_of_bytes_no_encoding_has(tmp_path):
    read = trust.read_sums(sums_folder(tmp_path, A.encode() + b"  caf\xe9\n"))
    assert read.listed == [os.fsdecode(b"caf\xe9")]


LINE = "SHA256SUMS has a line that is not a checksum and a plain file's name: "
NO_FILE = "where no release file can be"


@pytest.mark.parametrize(
    "data, refused",
    [
        (b"", "SHA256SUMS lists no file"),
        (f"{A}  one\0two\n".encode(), "SHA256SUMS holds a NUL byte"),
        (b"\n", LINE + "''"),
        (f"{A}  one\n\n{B}  two\n".encode(), LINE + "''"),
        (f"{A.upper()}  one\n".encode(), LINE + f"{A.upper()}\\ \\ one"),
        (f"{A[1:]}  one\n".encode(), LINE + f"{A[1:]}\\ \\ one"),
        (f"{A} one\n".encode(), LINE + f"{A}\\ one"),
        (f"{A}  \n".encode(), LINE + f"{A}\\ \\ "),
        (f"{A}  ../one\n".encode(), LINE + f"{A}\\ \\ ../one"),
        (f"{A}  sub/one\n".encode(), LINE + f"{A}\\ \\ sub/one"),
        (f"{A}  one\r\n".encode(), LINE + f"$'{A}  one\\r'"),
        (f"{A}  one\x1b[2J\n".encode(), LINE + f"$'{A}  one\\E[2J'"),
        (f"{A}  -one\n".encode(), f"SHA256SUMS lists -one {NO_FILE}"),
        (f"{A}  SHA256SUMS\n".encode(), f"SHA256SUMS lists SHA256SUMS {NO_FILE}"),
        (f"{A}  SHA256SUMS.asc\n".encode(), f"SHA256SUMS lists SHA256SUMS.asc {NO_FILE}"),
        (f"{A}  one\n{B}  one\n".encode(), f"SHA256SUMS lists one {NO_FILE}"),
    ],
)
def test_read_sums_refuses_a_line_that_names_no_release_file(tmp_path, data, refused):
    assert refusal(trust.read_sums, sums_folder(tmp_path, data)) == refused


def release_with_sums(folder, files, listed=None):
    """A folder of the files, by name, and a SHA256SUMS of those listed."""
    folder.mkdir()
    for name, data in files.items():
        (folder / name).write_bytes(data)
    lines = [f"{hashlib.sha256(files.get(name, b'gone')).hexdigest()}  {name}\n" for name in listed or files]
    (folder / "SHA256SUMS").write_text("".join(lines))
    (folder / "SHA256SUMS.asc").write_bytes(b"")
    return folder


def test_check_sums_gives_the_names_as_listed_once_each_matches(tmp_path):
    folder = release_with_sums(tmp_path / "r", {"b": b"2", "a": b"1"})
    assert trust.check_sums(folder) == ["b", "a"]
    assert trust.file_sum(folder / "a") == hashlib.sha256(b"1").hexdigest()


@pytest.mark.parametrize(
    "listed, change, refused",
    [
        (["a"], None, "b is not in SHA256SUMS"),
        (["a", "b"], lambda folder: (folder / ".hidden").write_bytes(b""), ".hidden is not in SHA256SUMS"),
        (["a", "b", "c"], None, "c, listed in SHA256SUMS, is not in the release"),
        (["a", "b"], lambda folder: (folder / "b").write_bytes(b"3"), "b does not match its checksum in SHA256SUMS"),
    ],
)
def test_check_sums_refuses_a_file_unlisted_missing_or_changed(tmp_path, listed, change, refused):
    folder = release_with_sums(tmp_path / "r", {"a": b"1", "b": b"2"}, listed)
    if change:
        change(folder)
    assert refusal(trust.check_sums, folder) == refused


# The keyring a release is proven with

UNPACKED = (
    "this tree is a source archive unpacked, whose KEYS came with the release it would prove: name the keys"
    " that sign releases, got from elsewhere, with --keyring FILE (see RELEASING.md)"
)


@pytest.fixture
def tree(tmp_path):
    require("git")
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "KEYS").write_text("keys")
    (tmp_path / "other").write_text("keys")
    os.symlink("tree/KEYS", tmp_path / "link")
    return checkout.Checkout(tmp_path / "tree")


def test_trusted_keyring_in_git_is_the_one_named_or_else_keys(run, tree):
    subprocess.run(["git", "init", "-q", str(tree.top)], check=True)
    assert trust.trusted_keyring(run, tree, "") == str(tree.top / "KEYS")
    assert trust.trusted_keyring(run, tree, "/elsewhere") == "/elsewhere"


def test_trusted_keyring_of_a_source_archive_is_one_from_elsewhere(run, tree):
    other = str(tree.top.parent / "other")
    assert trust.trusted_keyring(run, tree, other) == other
    assert refusal(trust.trusted_keyring, run, tree, "") == UNPACKED
    for keys in (tree.top / "KEYS", tree.top.parent / "link"):
        assert refusal(trust.trusted_keyring, run, tree, str(keys)) == (
            f"the keyring {shown(str(keys))} is the KEYS of this source archive, which came with the release it"
            " would prove: take the keys from elsewhere (see RELEASING.md)"
        )


# Why gpg does not sign

K = "<m@liikuja.invalid>"
NEXT = (
    "run this where gpg can ask for it, from a terminal of this account's own, with GPG_TTY=$(tty), or preset"
    " the passphrase in gpg-agent (gpg-preset-passphrase), and try again"
)


@pytest.mark.parametrize(
    "lines, problem",
    [
        ([f"INV_SGNR 9 {K}", "FAILURE sign 17"], f"no secret key of {K} signs here: LOG\nmake one as RELEASING.md"
         " says, or name another in DEBSIGN_KEYIDOTHERWISE"),
        (["FAILURE sign 9"], f"no secret key of {K} signs here: LOG\nmake one as RELEASING.md says, or name"
         " another in DEBSIGN_KEYIDOTHERWISE"),
        ([f"FAILURE sign {5 << 24 | 32870}"], f"the key of {K} asks for its passphrase, but gpg has no terminal"
         f" to ask on: {NEXT}"),
        ([f"ERROR pkdecrypt_failed {4 << 24 | 85}"], f"the key of {K} asks for its passphrase, but gpg has no"
         f" pinentry to ask with: {NEXT}"),
        ([f"FAILURE sign {5 << 24 | 99}"], f"the passphrase of the key of {K} was not given: its prompt was"
         f" cancelled; {NEXT}"),
        (["FAILURE sign 62"], f"the passphrase of the key of {K} was not given: its prompt timed out; {NEXT}"),
        (["ERROR sign 17", "FAILURE sign 11"], f"the passphrase given for the key of {K} is not its passphrase:"
         " try again"),
        (["FAILURE sign 1"], f"the key of {K} cannot sign here: LOG"),
        (["FAILURE sign x17"], f"the key of {K} cannot sign here: LOG"),
        ([], f"the key of {K} cannot sign here: LOG"),
    ],
)
def test_trial_problem_says_why_gpg_does_not_sign_by_its_last_failure(lines, problem):
    assert trust.trial_problem(lines, K, "LOG", "OTHERWISE") == problem


@pytest.mark.parametrize(
    "environment, key",
    [({"DEBSIGN_KEYID": "ABCD", "DEBEMAIL": "m@x"}, "ABCD"), ({"DEBSIGN_KEYID": "", "DEBEMAIL": "m@x"}, "<m@x>"),
     ({"DEBEMAIL": "m@x"}, "<m@x>")],
)
def test_maintainer_key_is_debsigns_choice(monkeypatch, environment, key):
    monkeypatch.delenv("DEBSIGN_KEYID", raising=False)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    assert trust.maintainer_key() == key


# With gpg, in a home of its own


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    require("gpg", "gpg-agent")
    """A home of gpg's with a key that signs, and its public key, armored."""
    folder = tmp_path_factory.mktemp("keys")
    home = folder / "gnupg"
    home.mkdir(mode=0o700)
    environment = {**os.environ, "GNUPGHOME": str(home)}
    gpg = ["gpg", "--batch", "--quiet"]
    for name in ("m", "stranger"):
        subprocess.run([*gpg, "--passphrase", "", "--quick-gen-key", f"{name} <{name}@liikuja.invalid>",
                        "ed25519", "sign", "never"], env=environment, check=True, capture_output=True)
        with open(folder / f"{name}.asc", "wb") as out:
            subprocess.run([*gpg, "--armor", "--export", f"<{name}@liikuja.invalid>"], env=environment,
                           check=True, stdout=out)
    yield folder
    subprocess.run(["gpgconf", "--kill", "all"], env=environment, check=False)


@pytest.fixture
def signed(run, keys, tmp_path, monkeypatch):
    """A release folder whose SHA256SUMS the maintainer's key signed with sign."""
    monkeypatch.setenv("GNUPGHOME", str(keys / "gnupg"))
    monkeypatch.setenv("DEBEMAIL", "m@liikuja.invalid")
    monkeypatch.delenv("DEBSIGN_KEYID", raising=False)
    folder = release_with_sums(tmp_path / "release", {"liikuja-1.0.tar.gz": b"archive"})
    os.remove(folder / "SHA256SUMS.asc")
    trust.sign(run, folder / "SHA256SUMS", folder / "SHA256SUMS.asc", stderr=subprocess.DEVNULL)
    return folder


def fingerprint(keys, name):
    listed = subprocess.run(["gpg", "--batch", "--with-colons", "--fingerprint", f"<{name}@liikuja.invalid>"],
                            env={**os.environ, "GNUPGHOME": str(keys / "gnupg")}, capture_output=True, text=True)
    return next(line.split(":")[9] for line in listed.stdout.splitlines() if line.startswith("fpr:"))


def test_a_signed_release_copied_privately_is_proven_by_its_signature_and_sums(run, keys, signed, tmp_path,
                                                                                capsys):
    intake.private_copy(run, signed, tmp_path / "copy")
    signature = trust.check_signature(run, tmp_path / "copy", keys / "m.asc", tmp_path / "work")
    signer = fingerprint(keys, "m")
    assert signature.signer == signer
    assert capsys.readouterr().out == f"SHA256SUMS.asc: a good signature of SHA256SUMS by {signer}\n"
    assert trust.check_sums(tmp_path / "copy") == ["liikuja-1.0.tar.gz"]


def test_check_signature_refuses_a_changed_sums_with_gpgvs_messages(run, keys, signed, tmp_path):
    with open(signed / "SHA256SUMS", "a") as sums:
        sums.write(f"{A}  forged\n")
    refused = refusal(trust.check_signature, run, signed, keys / "m.asc", tmp_path / "work")
    assert refused.startswith(
        f"SHA256SUMS.asc is no good signature of SHA256SUMS by a key of {shown(keys / 'm.asc')}: it does not match"
        " SHA256SUMS\ngpgv: "
    )
    assert "BAD signature" in refused


def test_check_signature_refuses_a_signature_by_a_key_the_keyring_lacks_naming_it_as_told(run, keys, signed,
                                                                                        tmp_path):
    refused = refusal(trust.check_signature, run, signed, keys / "stranger.asc", tmp_path / "work", "its keys")
    assert refused.startswith(
        "SHA256SUMS.asc is no good signature of SHA256SUMS by its keys: no key of the keyring made it\n"
    )


def test_import_keyring_refuses_a_keyring_with_no_public_key(run, tmp_path):
    require("gpg")
    (tmp_path / "keys").write_text("no key here\n")
    (tmp_path / "work").mkdir()
    refused = refusal(trust.import_keyring, run, tmp_path / "keys", tmp_path / "work")
    assert refused.startswith(f"no public key in {shown(tmp_path / 'keys')}: ")


def test_sign_trial_signs_with_a_key_there_and_says_what_to_do_without_one(run, keys, signed, tmp_path,
                                                                          monkeypatch):
    trust.sign_trial(run, "/dev/null", tmp_path / "trial.asc", tmp_path)
    assert (tmp_path / "trial.asc").read_text().startswith("-----BEGIN PGP SIGNATURE-----")
    monkeypatch.setenv("DEBSIGN_KEYID", "<nobody@liikuja.invalid>")
    refused = refusal(trust.check_key, run, True, tmp_path)
    assert refused.startswith("no secret key of <nobody@liikuja.invalid> signs here: gpg: ")
    assert refused.endswith(
        "\nmake one as RELEASING.md says, or name another in DEBSIGN_KEYID; release/make-release --unsigned"
        " makes all but the signature"
    )
    trust.check_key(run, False, tmp_path / "never")


def test_check_signature_gives_up_on_gpgv_at_its_limit(run, keys, signed, tmp_path, monkeypatch):
    def slow(run_, seconds, args, **options):
        if args[0] == "gpgv":
            return 124, b""
        return limited(run_, seconds, args, **options)

    limited = intake.limited
    monkeypatch.setattr(intake, "limited", slow)
    assert refusal(trust.check_signature, run, signed, keys / "m.asc", tmp_path / "work") == (
        "gpgv takes more than 60 seconds over SHA256SUMS.asc, which no signature of it needs"
    )



@pytest.mark.parametrize("argv, keyring, rest", [
    ([], "", []),
    (["dist"], "", ["dist"]),
    (["--keyring", "keys.asc", "dist"], "keys.asc", ["dist"]),
    (["--keyring", "keys.asc"], "keys.asc", []),
    (["dist", "--keyring", "keys.asc"], "", ["dist", "--keyring", "keys.asc"]),
])
def test_keyring_option_takes_a_leading_keyring_and_leaves_the_rest(argv, keyring, rest):
    assert trust.keyring_option(argv, "usage") == (keyring, rest)


def test_keyring_option_without_its_file_is_refused_with_the_usage():
    with pytest.raises(lifecycle.Refused, match="^usage$"):
        trust.keyring_option(["--keyring"], "usage")
