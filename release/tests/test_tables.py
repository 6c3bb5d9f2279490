"""The tables as the tools read them: their text parsed, the roles' packages,
CMake's reading of release/targets held to the package's, and names shown
as bash's printf %q shows them."""

import os
import shutil
import subprocess

import pytest

from liikuja_release import checkout, tables, words
from liikuja_release.lifecycle import Refused

TOP = checkout.here().top


@pytest.mark.parametrize("text, columns, rows", [
    ("", (), ()),
    ("# only a comment\n\n   \n", (), ()),
    ("role packages\n", ("role", "packages"), ()),
    ("# a comment\nrole packages\n# another\nbuild g++ make\n", ("role", "packages"), (("build", "g++", "make"),)),
    ("role packages\n\n\t\nbuild g++\n\n", ("role", "packages"), (("build", "g++"),)),
    ("  role \t packages  \nbuild    g++\t\tmake  \n", ("role", "packages"), (("build", "g++", "make"),)),
    ("role packages\nbuild g++ # not a comment where it does not start the line\n",
     ("role", "packages"), (("build", "g++", "#", "not", "a", "comment", "where", "it", "does", "not", "start",
                             "the", "line"),)),
    ("role packages\r\nbuild g++\r\n", ("role", "packages"), (("build", "g++"),)),
    ("role packages\n  # indented, so a row\n", ("role", "packages"), (("#", "indented,", "so", "a", "row"),)),
])
def test_a_table_is_its_header_and_rows_without_comments_blank_lines_or_extra_blanks(text, columns, rows):
    table = tables.parse(text)
    assert table.columns == columns
    assert table.rows == rows


def prerequisites(tmp_path, text):
    (tmp_path / "release").mkdir()
    (tmp_path / "release" / "prerequisites").write_text(text)
    return tmp_path


ROLES = "# The roles.\nrole packages\nbuild g++ make\nchecks clang\n\nbuild cmake\n"


@pytest.mark.parametrize("roles, packages", [
    (("checks",), ["clang"]),
    (("build",), ["g++", "make", "cmake"]),
    (("checks", "build"), ["clang", "g++", "make", "cmake"]),
    (("build", "build"), ["g++", "make", "cmake", "g++", "make", "cmake"]),
])
def test_the_roles_packages_are_those_of_each_of_their_lines_in_order(tmp_path, roles, packages):
    assert tables.role_packages(prerequisites(tmp_path, ROLES), *roles) == packages


@pytest.mark.parametrize("roles, message", [
    (("nothing",), "release/prerequisites names no role nothing"),
    (("build", "role"), "release/prerequisites names no role role"),
    (("Build",), "release/prerequisites names no role Build"),
])
def test_a_role_that_the_table_does_not_name_is_refused_by_its_name(tmp_path, roles, message):
    with pytest.raises(Refused) as refusal:
        tables.role_packages(prerequisites(tmp_path, ROLES), *roles)
    assert str(refusal.value) == message


def test_every_role_of_the_projects_table_names_packages():
    for row in tables.read(TOP / "release" / "prerequisites").rows:
        assert len(row) > 1, f"the role {row[0]} names no package"


# Prints each target's columns, one `column=value` a line, as CMake reads
# the table for the build, the packaging and the checks.
CMAKE_ROWS = """
include(${top}/cmake/ReleaseTargets.cmake)
liikuja_release_table(columns rows)
liikuja_release_targets(targets)
foreach(target IN LISTS targets)
  liikuja_release_target(${target} row)
  foreach(column IN LISTS columns)
    message("${target} ${column}=${row_${column}}")
  endforeach()
endforeach()
"""


def test_cmake_reads_the_same_rows_and_columns_of_release_targets_as_the_package(tmp_path):
    cmake = shutil.which("cmake")
    if not cmake:
        pytest.skip("cmake is not installed, whose reading of release/targets this compares")
    script = tmp_path / "rows.cmake"
    script.write_text(CMAKE_ROWS)
    done = subprocess.run([cmake, f"-Dtop={TOP}", "-P", str(script)], capture_output=True, text=True,
                          check=False, env={**os.environ, "LC_ALL": "C"})
    assert done.returncode == 0, done.stderr
    expected = []
    for target in tables.targets(TOP):
        for column in tables.Target.__dataclass_fields__:
            value = getattr(target, column)
            expected.append(f"{target.target} {column}={','.join(value) if isinstance(value, tuple) else value}")
    assert done.stderr.splitlines() == expected


def test_the_tables_rows_name_every_column_of_its_header():
    table = tables.read(TOP / "release" / "targets")
    assert table.columns == tuple(tables.Target.__dataclass_fields__)
    for row in table.rows:
        assert len(row) == len(table.columns), f"the row {row[0]} has {len(row)} fields"


NAMES = [
    "",
    "plain-name_1.0+x",
    "with space",
    "two  spaces",
    "tab\there",
    "line\nbreak",
    "carriage\rreturn",
    "bell\aback\bform\fvertical\vescape\x1b",
    "\x01\x02\x1f\x7f",
    "it's",
    'a "quoted" word',
    "back\\slash",
    "~home",
    "a~tilde",
    "#hash",
    "a#hash",
    "=equals",
    "a=b",
    "-dash",
    "%percent",
    "colon:comma,at@plus+",
    "$dollar `tick` !bang",
    "glob*?[x]{a,b}",
    "pipe|amp&semi;<in>out",
    "(paren)^caret",
    "caf\u00e9",
    "\udcff\udc80 bytes of no encoding",
    "quote' and \x01 control",
]


@pytest.mark.parametrize("name", NAMES)
def test_a_name_is_shown_as_bash_printf_q_shows_it(name):
    bash = shutil.which("bash")
    if not bash:
        pytest.skip("bash is not installed, whose printf %q this compares with")
    argument = os.fsencode(name)
    done = subprocess.run([bash, "-c", 'LC_ALL=C printf %q "$1"', "sh", argument], capture_output=True, check=True)
    assert words.shown(name) == done.stdout.decode("ascii")
