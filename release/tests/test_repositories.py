"""The repositories' tree: the users' files for a URL and a key, the key that
a trial signature names, and the check that each index lists its pool."""

import gzip

import pytest

from liikuja_release import repositories

KEY = b"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEaaaa\n=abcd\n-----END PGP PUBLIC KEY BLOCK-----\n"


def test_the_sources_file_carries_the_key_as_a_deb822_field():
    assert repositories.sources_file("https://h/r", KEY) == (
        b"Types: deb\nURIs: https://h/r/apt/\nSuites: stable\nComponents: main\nSigned-By:\n"
        b" -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEaaaa\n =abcd\n -----END PGP PUBLIC KEY BLOCK-----\n"
    )


@pytest.mark.parametrize("key, field", [
    (b"", b""),
    (b"\n", b" .\n"),
    (b"a\n\n\nb", b" a\n .\n .\n b"),
    (b"a\r\n", b" a\r\n"),
    (b" a\n", b"  a\n"),
])
def test_each_line_of_the_key_continues_the_field_and_a_blank_one_is_a_dot(key, field):
    head = b"Types: deb\nURIs: file:///srv/apt/\nSuites: stable\nComponents: main\nSigned-By:\n"
    assert repositories.sources_file("file:///srv", key) == head + field


def test_the_repo_file_names_the_url_and_the_users_own_copy_of_the_key():
    assert repositories.repo_file("https://h/r") == (
        b"[liikuja]\nname=liikuja\nbaseurl=https://h/r/rpm/\nenabled=1\nrepo_gpgcheck=1\ngpgcheck=0\n"
        b"gpgkey=file:///etc/pki/rpm-gpg/liikuja.asc\n"
    )


def test_the_users_files_are_written_into_the_tree_beside_its_key(tmp_path):
    (tmp_path / "liikuja.asc").write_bytes(KEY)
    repositories.make_user_files(tmp_path, "https://h/r")
    assert (tmp_path / "liikuja.sources").read_bytes() == repositories.sources_file("https://h/r", KEY)
    assert (tmp_path / "liikuja.repo").read_bytes() == repositories.repo_file("https://h/r")


SIGNING = "A" * 40
PRIMARY = "B" * 40


def validsig(signing=SIGNING, primary=PRIMARY):
    return f"[GNUPG:] VALIDSIG {signing} 2027-01-03 1798995983 0 4 0 22 10 00 {primary}"


@pytest.mark.parametrize("status, key", [
    (f"[GNUPG:] NEWSIG t@example.org\n[GNUPG:] GOODSIG X T M\n{validsig()}\n", (SIGNING, PRIMARY, "t@example.org")),
    (f"[GNUPG:] NEWSIG\n{validsig()}\n", (SIGNING, PRIMARY, "")),
    (f"{validsig()}\n[GNUPG:] NEWSIG late@example.org\n", (SIGNING, PRIMARY, "")),
    (f"{validsig()}\n{validsig('C' * 40, 'D' * 40)}\n", (SIGNING, PRIMARY, "")),
    ("[GNUPG:] NEWSIG t@example.org\n[GNUPG:] BADSIG X T M\n", ("", "", "")),
    # A VALIDSIG line cut short gives its fields as the shell's read -a split them.
    ("[GNUPG:] NEWSIG u@example.org\n[GNUPG:] VALIDSIG AAAA\n", ("AAAA", "u@example.org", "")),
    ("", ("", "", "")),
])
def test_the_trial_names_the_key_that_signs_and_its_signer(status, key):
    assert repositories.trial_key(status) == key


DEBS = ["liikuja_1.0.0-1_amd64.deb", "liikuja_1.1.0-1_amd64.deb"]


def packages(*names):
    return b"".join(b"Package: liikuja\nFilename: pool/main/l/liikuja/%s\nSize: 1\n\n" % name.encode()
                    for name in names)


@pytest.mark.parametrize("index, pooled, problem", [
    (packages(*DEBS), DEBS, None),
    (packages(DEBS[0]), DEBS,
     "the Packages index for amd64 lists liikuja_1.0.0-1_amd64.deb,"
     " not liikuja_1.0.0-1_amd64.deb liikuja_1.1.0-1_amd64.deb"),
    (packages(*reversed(DEBS)), DEBS,
     "the Packages index for amd64 lists liikuja_1.1.0-1_amd64.deb liikuja_1.0.0-1_amd64.deb,"
     " not liikuja_1.0.0-1_amd64.deb liikuja_1.1.0-1_amd64.deb"),
    (packages(*DEBS), DEBS[:1],
     "the Packages index for amd64 lists liikuja_1.0.0-1_amd64.deb liikuja_1.1.0-1_amd64.deb,"
     " not liikuja_1.0.0-1_amd64.deb"),
    (b"", [], "the Packages index for amd64 lists , not "),
    (b"Filename: pool/main/l/other/x_amd64.deb\n", [], "the Packages index for amd64 lists , not "),
    (b"Filename: pool/main/l/liikuja/\n", [""], "the Packages index for amd64 lists , not "),
])
def test_a_packages_index_must_list_its_pool_in_order(index, pooled, problem):
    assert repositories.packages_problem("amd64", index, pooled) == problem


def test_the_pool_names_of_an_architecture_are_found_at_any_depth_sorted_as_bytes(tmp_path):
    for path in ("b/liikuja_2_amd64.deb", "liikuja_1_amd64.deb", "liikuja_1_arm64.deb", "B_amd64.deb/x",
                 "liikuja_1_amd64.deb.tmp", "c/d/_amd64.deb"):
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_bytes(b"")
    (tmp_path / "link_amd64.deb").symlink_to("liikuja_1_amd64.deb")
    assert repositories.pool_names(tmp_path, "_amd64.deb") == [
        "B_amd64.deb", "_amd64.deb", "liikuja_1_amd64.deb", "liikuja_2_amd64.deb", "link_amd64.deb"]


def test_no_pool_has_no_names(tmp_path):
    assert repositories.pool_names(tmp_path / "none", ".rpm") == []


PRIMARY_XML = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
               b'<metadata xmlns="http://linux.duke.edu/metadata/common" xmlns:rpm="x" packages="9">\n'
               b"<package/>\n</metadata>\n")


@pytest.mark.parametrize("primary, count, lists", [
    (PRIMARY_XML, 9, True),
    (PRIMARY_XML, 8, False),
    (PRIMARY_XML, 0, False),
    (PRIMARY_XML.replace(b'packages="9"', b'packages="19"'), 9, False),
    (b'<metadata\n packages="9">\n', 9, False),
    (b"", 0, False),
])
def test_the_rpm_index_must_say_it_lists_every_package_of_its_pool(primary, count, lists):
    assert repositories.lists_packages(primary, count) is lists


def test_the_primary_index_is_read_as_createrepo_c_gzips_it(tmp_path):
    path = tmp_path / "0abc-primary.xml.gz"
    path.write_bytes(gzip.compress(PRIMARY_XML))
    with gzip.open(path) as index:
        assert repositories.lists_packages(index.read(), 9)


@pytest.mark.parametrize("column, found", [
    ("debian", ["amd64", "arm64"]),
    ("rpm", ["x86_64"]),
])
def test_the_architectures_are_those_of_the_targets_in_their_order(tmp_path, column, found):
    (tmp_path / "release").mkdir()
    (tmp_path / "release" / "targets").write_text(
        "# the targets\n"
        "target debian rpm triplet packages runs machine layout uname\n"
        "linux-x86_64 amd64 x86_64 - g++ native 62 64le x86_64\n"
        "linux-aarch64 arm64 - aarch64-linux-gnu g++-aarch64-linux-gnu qemu-aarch64 183 64le aarch64\n"
        "windows-x86_64 - - x86_64-w64-mingw32ucrt g++-mingw-w64-ucrt64 wine 34404 64le AMD64\n"
    )
    assert repositories.architectures(tmp_path, column) == found
