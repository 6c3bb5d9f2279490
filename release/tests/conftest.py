"""What the suites share: the package on the path, and a run whose children
are stopped at each test's end."""

import pathlib
import signal
import sys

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
