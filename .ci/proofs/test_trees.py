"""CI's proof of the signed apt and rpm repositories that release/publish
makes: both releases published into one folder as the maintainer, the same
bytes again from empty folders, a tree dated back that apt must find
expired, and apt, dnf and zypper taking the trees as users would, proven in
the background (trees.py, prove_repositories.py)."""

import os
import subprocess

import pytest

from trees import check_added, expect_dated


def files(tree):
    return sum(len(names) for _, _, names in os.walk(tree))


@pytest.mark.parametrize("again", ["again", "again, elsewhere [x]"],
                         ids=["into-an-empty-folder", "into-an-empty-folder-whose-name-has-a-space-and-a-bracket"])
def test_the_first_release_published_again_holds_the_same_bytes(published, again):
    assert again in published.again
    compared = subprocess.run(["diff", "-r", published.first, published.tree(again)], capture_output=True, text=True,
                              errors="surrogateescape")
    assert compared.returncode == 0, f"the first release published again differs:\n{compared.stdout}{compared.stderr}"
    print(f"the same bytes again: {files(published.first)} files")


def test_publishing_the_second_release_keeps_the_first_and_adds_as_many_packages(published):
    check_added(published.first, published.second, published.second_release.version)


def test_the_first_release_published_three_days_back_for_one_day_is_dated_so(published):
    expect_dated(published.expired, published.expired_at, 1, "the first release, three days back, for one day")


def test_apt_dnf_and_zypper_take_the_trees_as_their_users_would(published, repositories_proof):
    """Waits for the background proof, which ran beside the proofs before."""
    del published
    status, output = repositories_proof.wait()
    print(output)
    failed = "\n".join(line for line in output.splitlines() if line.startswith(("FAILED ", "ERROR ")))
    assert status == 0, f"the published repositories fail their proof (status {status}), as its output shows:\n{failed}"
