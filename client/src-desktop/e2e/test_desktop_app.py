"""The real desktop program under Xvfb with openbox: its window, page, log, remote-control
server, window geometry across runs and exit."""

import base64
import json
import os
import signal
import socket
import struct
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

from conftest import App, PROGRAM

BANNER = "--- Quillborant log started ---\n"
EXIT_LINE = "application exiting, shutting the analyzer down"


def remote_token(base):
    return json.loads((base / "remote-control.json").read_text())["token"]


class EventSocket:
    """A websocket client of the remote-control server's event stream, just enough to read
    text frames."""

    def __init__(self, token):
        self.sock = socket.create_connection(("127.0.0.1", 64449), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:64449\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
            f"x-quillborant-token: {token}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        assert head.startswith(b"HTTP/1.1 101"), head

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            assert chunk, "the event stream closed"
            data += chunk
        return data

    def next_text(self):
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            payload = self._exact(length)
            if first & 0x0F == 1:
                return json.loads(payload)

    def close(self):
        self.sock.close()


def post_remote(name, body, token):
    request = urllib.request.Request(
        f"http://127.0.0.1:64449/api/cmd/{name}", data=json.dumps(body).encode(), method="POST",
        headers={"Content-Type": "application/json", "x-quillborant-token": token})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read() or b"null")


def wait_for_log(app, text, timeout=20):
    assert app.wait_for(lambda: text in app.log(), timeout), app.log()


def test_window_shows_the_page_serves_phones_and_exits_cleanly(app, base, artifacts):
    run = app()
    window = run.window()

    shot = artifacts / "window.png"
    time.sleep(1.5)  # let the first screen paint
    subprocess.run(["import", "-window", window, str(shot)], env=run.env(), check=True)
    colours = subprocess.run(["/usr/bin/convert", str(shot), "-format", "%k", "info:"],
                             capture_output=True, text=True, check=True).stdout
    print(f"\nscreenshot of the main window: {shot} ({colours.strip()} colours)")
    assert int(colours) > 16, "the window shows no page"

    log = run.log()
    assert log.startswith(BANNER)
    wait_for_log(run, "remote control listening address=0.0.0.0:64449")

    # A phone's command reaches the facade over the same state, and the event it emits through
    # the desktop host arrives on the phone's event stream.
    token = remote_token(base)
    events = EventSocket(token)
    try:
        assert post_remote("request_playback_command", {"command": "pause"}, token) is None
        frame = events.next_text()
        while frame["type"] != "playback-command-requested":
            frame = events.next_text()
        assert frame["payload"] == {"command": "pause"} or frame["payload"] == "pause"
    finally:
        events.close()

    assert run.close(window) == 0
    assert run.log().count(EXIT_LINE) == 1


def test_geometry_survives_restarts_and_leaves_other_settings(app, base):
    (base / "config.json").write_text(json.dumps({"language": "de", "master_volume": 0.4}))

    first = app()
    window = first.window()
    first.x("windowsize", window, "1000", "600")
    assert first.wait_for(lambda: first.size(window) == (1000, 600))
    time.sleep(0.3)
    assert first.close(window) == 0
    config = first.config()
    assert config["desktop_window"] == {"width": 1000, "height": 600, "maximized": False}
    assert config["language"] == "de" and config["master_volume"] == 0.4

    second = app()
    window = second.window()
    assert second.wait_for(lambda: second.size(window) == (1000, 600))
    second.wmctrl("-i", "-r", window, "-b", "add,maximized_vert,maximized_horz")
    assert second.wait_for(lambda: second.maximized(window))
    time.sleep(0.3)
    assert second.close(window) == 0
    assert second.config()["desktop_window"] == {"width": 1000, "height": 600, "maximized": True}

    third = app()
    window = third.window()
    assert third.wait_for(lambda: third.maximized(window))
    third.wmctrl("-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz")
    assert third.wait_for(lambda: not third.maximized(window) and third.size(window) == (1000, 600))
    time.sleep(0.3)
    assert third.close(window) == 0
    config = third.config()
    assert config["desktop_window"] == {"width": 1000, "height": 600, "maximized": False}
    assert config["language"] == "de" and config["master_volume"] == 0.4


def test_taken_remote_port_is_logged_and_the_app_runs_on(app):
    holder = socket.socket()
    # Earlier runs' connections may linger in TIME_WAIT; a listener still refuses a second one.
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("0.0.0.0", 64449))
    holder.listen()
    try:
        run = app()
        window = run.window()
        wait_for_log(run, "failed to start remote control error=cannot listen on port 64449: ")
        assert run.close(window) == 0
    finally:
        holder.close()


def test_page_lists_the_microphones_of_the_audio_layer_for_the_phones(app, display, base):
    """The page's list_microphones reaches PortAudio: with a PulseAudio daemon of this run's
    own, ALSA's "pulse" device is a microphone, which the main window publishes for phones."""
    env = App(display, base).env()
    subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1",
                    "--load=module-native-protocol-unix",
                    "--load=module-null-sink sink_name=mic rate=48000"],
                   env=env, check=True, capture_output=True)
    pid_file = Path(env["XDG_RUNTIME_DIR"]) / "pulse" / "pid"
    try:
        run = app()
        window = run.window()
        wait_for_log(run, "remote control listening address=0.0.0.0:64449")
        token = remote_token(base)
        published = []
        assert run.wait_for(lambda: published.append(post_remote(
            "load_remote_microphones", {}, token)) or published[-1], timeout=30), published
        assert {"deviceId": "ALSA:alsa:pulse", "label": "ALSA: pulse"} in published[-1]
        assert run.close(window) == 0
    finally:
        if pid_file.exists():
            os.kill(int(pid_file.read_text().split()[0]), signal.SIGTERM)


def test_without_a_display_it_says_so(base):
    run = App(None, base).start()
    assert run.wait_exit() == 1
    assert "needs a graphical desktop" in run.stderr
