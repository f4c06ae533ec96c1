"""The probe module's socket inside the program (e2e/probe/page_probe.cpp): what the end-to-end
harness (desktop.py) and the desktop start-up benchmark (bench/desktop-startup) ask the program's
pages through. Standard library only, so that the benchmark runs on any Python 3."""

import base64
import json
import socket
import time


def wait_until(condition, timeout=20, interval=0.1):
    """The first true value of `condition()` within `timeout` seconds, else None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class ProbeError(AssertionError):
    pass


class Probe:
    """The probe module's socket inside the program."""

    def __init__(self, path):
        self.path = path
        self.sock = None
        self.buffer = b""

    def connect(self, timeout=30):
        def attempt():
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(str(self.path))
                return sock
            except OSError:
                return None
        self.sock = wait_until(attempt, timeout)
        if self.sock is None:
            raise ProbeError(f"the probe never listened on {self.path}")
        self.sock.settimeout(120)

    def request(self, op, *args):
        if self.sock is None:
            self.connect()
        line = "\t".join([op, *(base64.b64encode(a.encode()).decode() for a in args)]) + "\n"
        self.sock.sendall(line.encode())
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ProbeError("the program closed the probe (did it end?)")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(text)

    def value(self, op, *args):
        answer = self.request(op, *args)
        if not answer["ok"]:
            raise ProbeError(f"{op}: {answer['error']}")
        return answer["value"]

    def windows(self):
        return self.value("windows")

    def choose_folder(self, path, timeout=20):
        """Answers the folder dialog that the page opened, once it shows its first folder."""
        answered = self._answer_chooser("choose_folder", path, timeout)
        if not answered["ok"]:
            raise ProbeError(f"choose_folder: {answered['error']}")

    def choose_file(self, path, timeout=20):
        """Answers the file dialog that the page opened, once it shows its first folder."""
        answered = self._answer_chooser("choose_file", path, timeout)
        if not answered["ok"]:
            raise ProbeError(f"choose_file: {answered['error']}")

    def _answer_chooser(self, op, path, timeout):
        """The probe's answer to `op` once the dialog is shown and settled, else its last refusal."""
        last = {}

        def attempt():
            last.update(self.request(op, str(path)))
            return last["ok"]
        wait_until(attempt, timeout, 0.2)
        return last

    def load(self, uri):
        return self.value("load", uri)

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None
