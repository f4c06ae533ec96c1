"""Fixtures of the desktop end-to-end suite: a private X display with openbox, a fresh base
directory per test, and a handle on one run of the real program."""

import json
import os
import re
import select
import shutil
import subprocess
import time
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("QUILL_DESKTOP_BUILD", "build"))
PROGRAM = BUILD / "quillborant"
WINDOW_NAME = "^Quillborant$"


def pytest_collection_modifyitems(config, items):
    if os.environ.get("QUILL_DESKTOP_NETNS") != "1":
        skip = pytest.mark.skip(reason="run through client/src-desktop/e2e/run (own network namespace)")
        for item in items:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def display():
    """Xvfb on a display number it picks itself (never one another run holds), with openbox."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.5)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    assert number.endswith(b"\n"), "Xvfb did not start"
    name = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=name)
    openbox = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    yield name
    for process in (openbox, xvfb):
        process.terminate()
        process.wait(timeout=10)


class App:
    """One run of the program over a base directory."""

    def __init__(self, display, base):
        self.display = display
        self.base = base
        self.process = None
        self.stderr = ""

    def env(self):
        home = self.base.parent / "home"
        env = {
            "PATH": os.environ["PATH"],
            "HOME": str(home),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_RUNTIME_DIR": str(home / "runtime"),
            "QUILLBORANT_DATA_PATH": str(self.base),
            "NO_AT_BRIDGE": "1",
        }
        (home / "runtime").mkdir(parents=True, exist_ok=True)
        os.chmod(home / "runtime", 0o700)
        if self.display is not None:
            env["DISPLAY"] = self.display
        return env

    def start(self):
        self.process = subprocess.Popen([str(PROGRAM)], env=self.env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        return self

    def x(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)

    def wmctrl(self, *args):
        subprocess.run(["wmctrl", *args], env=self.env(), check=True)

    def window(self, timeout=60):
        """The id of the visible main window; it is hidden until the page has called
        frontend_ready."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            assert self.process.poll() is None, f"program ended early: {self.read_stderr()}"
            found = self.x("search", "--onlyvisible", "--name", WINDOW_NAME).stdout.split()
            if found:
                return found[0]
            time.sleep(0.2)
        raise AssertionError("the window never became visible")

    def size(self, window):
        text = self.x("getwindowgeometry", window).stdout
        width, height = re.search(r"Geometry: (\d+)x(\d+)", text).groups()
        return int(width), int(height)

    def maximized(self, window):
        text = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=self.env(),
                              capture_output=True, text=True).stdout
        return "_NET_WM_STATE_MAXIMIZED_VERT" in text

    def wait_for(self, condition, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.1)
        return False

    def close(self, window):
        """As the user's close: the window manager asks the window to close."""
        self.wmctrl("-i", "-c", window)
        return self.wait_exit()

    def wait_exit(self, timeout=30):
        code = self.process.wait(timeout=timeout)
        self.read_stderr()
        return code

    def read_stderr(self):
        if self.process.stderr is not None and self.process.poll() is not None:
            self.stderr += self.process.stderr.read()
        return self.stderr

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def log(self):
        return (self.base / "quillborant.log").read_text()

    def config(self):
        return json.loads((self.base / "config.json").read_text())


@pytest.fixture
def base(tmp_path):
    path = tmp_path / "base"
    path.mkdir()
    return path


@pytest.fixture
def app(display, base):
    runs = []

    def make():
        run = App(display, base)
        runs.append(run)
        return run.start()

    yield make
    for run in runs:
        run.stop()


@pytest.fixture(scope="session")
def artifacts():
    folder = BUILD / "desktop-e2e"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder
