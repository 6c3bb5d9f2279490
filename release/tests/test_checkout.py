"""The checkout that the tools run from: whether it is a git checkout of its
own, whatever bytes its path holds."""

import os
import subprocess

import pytest

from installed import require
from liikuja_release.checkout import Checkout


@pytest.mark.parametrize("name", ["liikuja", "liikuja 1.0", os.fsdecode(b"liikuja-\xff\xfe"), "liikuj\u00e4"])
def test_a_git_checkout_of_its_own_is_one_whatever_its_path_holds(tmp_path, name):
    require("git")
    top = tmp_path / name
    top.mkdir()
    subprocess.run(["git", "init", "-q", str(top)], check=True)
    (top / "release").mkdir()
    assert Checkout(top).in_git()
    assert not Checkout(top / "release").in_git()


def test_a_tree_outside_git_is_no_checkout_of_its_own(tmp_path):
    assert not Checkout(tmp_path).in_git()
