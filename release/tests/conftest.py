"""What the suites share: the package on the path, and a run whose children
are stopped at each test's end."""

import pathlib
import shutil
import signal
import sys
import tempfile

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from liikuja_release import lifecycle  # noqa: E402


@pytest.fixture
def run():
    """A run of the tool, without its stops caught, whose groups still running
    are stopped at the test's end."""
    made = lifecycle.Run()
    yield made
    made.stop_groups(list(made.running))


@pytest.fixture(autouse=True)
def stops_as_they_were():
    """Each test's own signal dispositions: a run's end ignores its stops, which
    would otherwise reach the children of the tests after it."""
    kept = {signum: signal.getsignal(signum) for signum in lifecycle.STOPS}
    yield
    for signum, handler in kept.items():
        signal.signal(signum, handler)


def pytest_configure(config):
    """Each test's folder below a short one of its own in /tmp, removed at the
    end: gpg's sockets in a GnuPG home take paths of at most 107 bytes, which a
    build folder's can pass."""
    if config.option.basetemp is None:
        config.option.basetemp = tempfile.mkdtemp(prefix="liikuja-tests.", dir="/tmp")
        config.stash[_MADE] = config.option.basetemp


def pytest_unconfigure(config):
    made = config.stash.get(_MADE, None)
    if made:
        shutil.rmtree(made, ignore_errors=True)


_MADE = pytest.StashKey[str]()
