"""Tests that need a program skip, saying so, where it is not installed, as
the project's other checks do."""

import shutil

import pytest


def require(*programs):
    missing = [program for program in programs if shutil.which(program) is None]
    if missing:
        pytest.skip(f"{' '.join(missing)} not installed")
