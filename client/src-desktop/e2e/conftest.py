"""Fixtures of the desktop end-to-end suite (the harness itself is desktop.py): one private X
display for the session, a fresh base directory per test, and runs of the real program."""

import os
import shutil

import pytest

from desktop import ARTIFACTS, PROBE_MODULE, PROGRAM, App, Display


def pytest_configure(config):
    # The suite needs the network namespace of e2e/run (the remote-control port is fixed) and the
    # built program; without them it fails instead of passing with nothing run.
    if os.environ.get("QUILL_DESKTOP_NETNS") != "1":
        raise pytest.UsageError("run the desktop suite through client/src-desktop/e2e/run")
    for needed in (PROGRAM, PROBE_MODULE):
        if not needed.exists():
            raise pytest.UsageError(f"{needed} is not built")


@pytest.fixture(scope="session")
def display():
    screen = Display()
    yield screen.name
    screen.stop()


@pytest.fixture(scope="session", autouse=True)
def artifacts():
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    ARTIFACTS.mkdir(parents=True)
    return ARTIFACTS


@pytest.fixture
def base(tmp_path):
    path = tmp_path / "base"
    path.mkdir()
    return path


@pytest.fixture
def app(display, base):
    """Starts a run of the program over this test's base directory: app(pulse=..., probe=...).
    Every run is stopped at the end of the test."""
    runs = []

    def make(**options):
        run = App(display, base, **options)
        runs.append(run)
        return run.start()

    yield make
    for run in runs:
        run.stop()
