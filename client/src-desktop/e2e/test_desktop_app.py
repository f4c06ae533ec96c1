"""The real desktop program under Xvfb with openbox: its window and page, the page's commands,
events and channels, the remote-control server, the asset scheme, window geometry across runs,
the playback window and exit."""

import base64
import json
import os
import socket
import struct
import subprocess
import time
import urllib.parse
import urllib.request

import desktop
from desktop import (FIXTURE_SONGS, App, make_fixture_songs, prepare_toolchain, wait_until)

BANNER = "--- Quillborant log started ---\n"
EXIT_LINE = "application exiting, shutting the analyzer down"
LAN_ADDRESS = "10.77.0.1"  # the network namespace's stand-in for the LAN address (e2e/run)


def remote_token(base):
    return json.loads((base / "remote-control.json").read_text())["token"]


def socket_inodes(pid):
    """The inodes of the sockets that process `pid` holds."""
    inodes = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return inodes
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def listening_sockets(pid):
    """The inodes of the TCP sockets that process `pid` listens on."""
    listening = set()
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[3] == "0A":  # LISTEN
                    listening.add(fields[9])
    return listening & socket_inodes(pid)


def descendants(pid):
    """The processes started by `pid`, and by those, and so on."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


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

    def next_of_type(self, kind):
        frame = self.next_text()
        while frame.get("type") != kind:
            frame = self.next_text()
        return frame

    def close(self):
        self.sock.close()


def post_remote(name, body, token):
    request = urllib.request.Request(
        f"http://127.0.0.1:64449/api/cmd/{name}", data=json.dumps(body).encode(), method="POST",
        headers={"Content-Type": "application/json", "x-quillborant-token": token})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read() or b"null")


def test_page_commands_events_and_phones_then_exit(app, base):
    run = app()
    window = run.window()
    page = run.page()

    # The window stayed hidden until the page had loaded and called frontend_ready.
    [main] = [w for w in run.probe.windows() if w["role"] == "main"]
    assert main["hidden_at_load"] is True and main["visible"] is True
    assert main["uri"].startswith("quillborant://localhost/")
    assert run.log().startswith(BANNER)

    run.screenshot("window", window)  # waits until the page has painted

    # Facade commands round-trip through dispatch_command; its errors carry the message alone.
    config = page.invoke("dispatch_command", {"name": "load_config", "payload": {}})
    assert config["ok"] and "desktop_window" in config["value"], config
    assert page.invoke("dispatch_command", {"name": "no_such_command", "payload": {}}) == {
        "ok": False, "error": "unknown command no_such_command"}
    # The shell's own commands, and the page globals of the init script.
    assert page.invoke("load_window_state", {"label": "settings"}) == {
        "ok": False, "error": "unsupported window label"}
    assert page.invoke("load_window_state", {"label": "main"})["value"] == {
        "width": None, "height": None, "maximized": False}
    endpoint = page.invoke("get_media_endpoint")["value"]
    assert set(endpoint) == {"port", "session_token"} and endpoint["port"] > 0
    assert page.eval("return window.__QUILLBORANT_MEDIA_ENDPOINT__;") == endpoint
    assert page.eval("return window.__QUILLBORANT_APP_CONFIG__.desktop_window;") == {
        "width": None, "height": None, "maximized": False}
    assert page.invoke("window_immersive") == {"ok": True, "value": False}

    # The remote-control server: pairing link on the LAN address with the stored token.
    run.wait_for_log("remote control listening address=0.0.0.0:64449")
    token = remote_token(base)
    info = page.invoke("remote_control_info")["value"]
    assert set(info) == {"url", "qrSvg"}
    assert info["url"] == f"http://{LAN_ADDRESS}:64449/q?t={token}"
    assert info["qrSvg"].lstrip().startswith("<svg")

    # WebKit's helper processes, started after both servers, hold neither listening socket.
    listening = listening_sockets(run.process.pid)
    assert len(listening) >= 2, "the media server and the remote-control server listen"
    helpers = descendants(run.process.pid)
    assert helpers, "WebKit runs helper processes"
    for helper in helpers:
        assert not socket_inodes(helper) & listening, f"process {helper} holds a listening socket"

    # An event emitted through the desktop host reaches the page and the phones alike, whether
    # the command came from the page or from a phone.
    events = EventSocket(token)
    try:
        assert page.invoke("dispatch_command", {"name": "request_playback_command",
                                                "payload": {"command": "pause"}})["ok"]
        from_page = events.next_of_type("playback-command-requested")
        assert post_remote("request_playback_command", {"command": "next"}, token) is None
        from_phone = events.next_of_type("playback-command-requested")
    finally:
        events.close()
    assert wait_until(lambda: len(page.events("playback-command-requested")) == 2)
    on_page = [e["payload"] for e in page.events("playback-command-requested")]
    assert on_page == [from_page["payload"], from_phone["payload"]]

    assert run.close(window) == 0
    assert run.log().count(EXIT_LINE) == 1


def test_a_channel_streams_microphone_samples(app):
    run = app(pulse=True)
    run.window()
    page = run.page()
    channel, started = page.invoke_with_channel(
        "start_mic_capture",
        {"captureId": "e2e", "preferred": None, "options": {"emit_audio": True}}, "onSamples")
    assert started["ok"], started
    assert wait_until(lambda: len(page.channel_messages(channel)) >= 3, 20)
    assert page.invoke("stop_mic_capture", {"captureId": "e2e"}) == {"ok": True, "value": None}
    blocks = page.channel_messages(channel)
    assert all(b["sample_rate"] > 0 and b["samples"] for b in blocks[:3]), blocks[:1]
    # The tone played into the microphone arrives as sound, not as silence.
    assert max(abs(x) for b in blocks for x in b["samples"] if x is not None) > 0.1


def test_closing_playback_keeps_the_app_and_closing_main_exits(app, base):
    run = app()
    main = run.window()
    page = run.page()
    created = page.host("window.create", {
        "label": "playback", "url": "/playback?session=1", "title": "Quillborant playback",
        "width": 800, "height": 500, "decorations": False, "visible": False})
    assert created == {"ok": True, "value": None}, created
    assert page.invoke("track_window_state", {"label": "playback"}) == {"ok": True, "value": None}
    assert page.host("window.show", {"label": "playback"})["ok"]
    playback = run.window("playback")
    run.x("windowsize", playback, "900", "500")
    assert run.wait_for(lambda: run.size(playback) == (900, 500))
    time.sleep(0.3)

    run.wmctrl("-i", "-c", playback)
    assert run.wait_for(lambda: all(w["role"] != "playback" for w in run.probe.windows()))
    assert run.running()
    assert page.invoke("window_immersive")["ok"], "the main window went with the playback window"
    assert run.config()["playback_window"] == {"width": 900, "height": 500, "maximized": False}
    assert page.invoke("track_window_state", {"label": "playback"}) == {
        "ok": False, "error": "window not found"}
    # A settings save from the main page, with the settings it loaded at start, keeps that size.
    loaded = page.eval("return window.__QUILLBORANT_APP_CONFIG__;")
    assert loaded["playback_window"] == {"width": None, "height": None, "maximized": False}
    saved = page.invoke("dispatch_command", {"name": "save_config",
                                             "payload": {"config": {**loaded, "language": "de"}}})
    assert saved["ok"], saved
    assert run.config()["language"] == "de"
    assert run.config()["playback_window"] == {"width": 900, "height": 500, "maximized": False}

    assert run.close(main) == 0
    assert run.log().count(EXIT_LINE) == 1


def test_geometry_survives_restarts_and_leaves_other_settings(app, base):
    (base / "config.json").write_text(json.dumps({"language": "de", "master_volume": 0.4}))

    first = app(probe=False)
    window = first.window()
    first.x("windowsize", window, "1000", "600")
    assert first.wait_for(lambda: first.size(window) == (1000, 600))
    time.sleep(0.3)
    assert first.close(window) == 0
    config = first.config()
    assert config["desktop_window"] == {"width": 1000, "height": 600, "maximized": False}
    assert config["language"] == "de" and config["master_volume"] == 0.4

    second = app(probe=False)
    window = second.window()
    assert second.wait_for(lambda: second.size(window) == (1000, 600))
    second.wmctrl("-i", "-r", window, "-b", "add,maximized_vert,maximized_horz")
    assert second.wait_for(lambda: second.maximized(window))
    time.sleep(0.3)
    assert second.close(window) == 0
    assert second.config()["desktop_window"] == {"width": 1000, "height": 600, "maximized": True}

    third = app(probe=False)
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
        run.wait_for_log("failed to start remote control error=cannot listen on port 64449: ")
        assert run.page().invoke("remote_control_info") == {
            "ok": True, "value": {"url": None, "qrSvg": None}}
        assert run.close(window) == 0
    finally:
        holder.close()


def test_page_lists_the_microphones_of_the_audio_layer_for_the_phones(app, base):
    """The page's list_microphones reaches PortAudio: with a PulseAudio daemon of this run's
    own, ALSA's "pulse" device is a microphone, which the main window publishes for phones."""
    run = app(pulse=True)
    window = run.window()
    run.wait_for_log("remote control listening address=0.0.0.0:64449")
    token = remote_token(base)
    published = []
    assert run.wait_for(lambda: published.append(post_remote(
        "load_remote_microphones", {}, token)) or published[-1], timeout=30), published
    assert {"deviceId": "ALSA:alsa:pulse", "label": "ALSA: pulse"} in published[-1]
    assert run.close(window) == 0
    # Listing walks ALSA's and JACK's devices that are not there; the terminal hears none of it.
    noise = [line for line in run.read_stderr().splitlines()
             if line.startswith(("ALSA lib", "Cannot connect to server", "jack server", "JackShm"))]
    assert noise == [], noise[:5]


def asset_uri(path):
    return "quillborant-asset://localhost/" + urllib.parse.quote(str(path), safe="")


def test_asset_scheme_serves_the_caches_only(app, base, tmp_path):
    run = app()
    run.window()
    cache = base / "cache"
    cache.mkdir(exist_ok=True)
    subprocess.run(["/usr/bin/convert", "-size", "4x4", "xc:red", str(cache / "cover.png")],
                   check=True)
    subprocess.run(["/usr/bin/convert", "-size", "4x4", "xc:blue", str(base / "outside.png")],
                   check=True)
    seed = base / ".secret_seed"
    if not seed.exists():
        seed.write_text("0" * 64)
    (cache / "outside.png").symlink_to(base / "outside.png")
    (cache / "seed.png").symlink_to(seed)

    served = run.probe.load(asset_uri(cache / "cover.png"))
    assert served["status"] == 200 and served["size"] == (cache / "cover.png").stat().st_size

    refused = {
        # Would lead back into the cache: refused for the step itself.
        "a parent step": f"{cache}/../cache/cover.png",
        "a link out of the cache": cache / "outside.png",
        "a link to the secret seed": cache / "seed.png",
        "the secret seed": seed,
        "the settings": base / "config.json",
        "the base directory's picture": base / "outside.png",
    }
    for case, path in refused.items():
        answer = run.probe.load(asset_uri(path))
        assert answer["status"] == 404, (case, answer)


def test_the_library_shows_the_songs_of_a_chosen_folder(app, base, tmp_path):
    prepare_toolchain(base)
    music = make_fixture_songs(tmp_path / "music")
    run = app()
    window = run.window()
    page = run.page()
    # The page's own road: the button, the folder dialog, the folder source and its scan.
    page.click("Select folder")
    run.probe.choose_folder(music)
    titles = [song["title"] for song in FIXTURE_SONGS]
    page.wait_for_text(*titles, timeout=60)
    rows = "return [...document.querySelectorAll('[data-song-index] .song-title')].map((e) => e.textContent);"
    assert wait_until(lambda: sorted(page.eval(rows)) == sorted(titles), 30), page.eval(rows)
    assert wait_until(lambda: "No library yet" not in page.text())
    assert page.invoke("dispatch_command", {"name": "load_config", "payload": {}})["value"][
        "library_source"] == {"kind": "folder", "path": str(music)}
    time.sleep(1)  # let the list paint
    run.screenshot("library", window)


def test_without_a_display_it_says_so(base):
    run = App(None, base, probe=False).start()
    assert run.wait_exit() == 1
    assert "needs a graphical desktop" in run.stderr


def test_a_program_that_writes_much_on_stderr_is_not_stopped_by_the_harness(base, tmp_path,
                                                                             monkeypatch):
    # A stand-in that writes on standard error as the program does over a long run (each
    # microphone listing writes about 2 KiB of the audio library's noise), far beyond a pipe's
    # 64 KiB, then says it got through.
    through = tmp_path / "through"
    noisy = tmp_path / "noisy"
    noisy.write_text("#!/bin/sh\n"
                     "i=0; while [ $i -lt 200 ]; do printf '%02048d\\n' 0 >&2; i=$((i+1)); done\n"
                     f"touch '{through}'\n"
                     "exec sleep 60\n")
    noisy.chmod(0o755)
    monkeypatch.setattr(desktop, "PROGRAM", noisy)
    run = App(None, base, probe=False).start()
    try:
        assert wait_until(through.exists, 30), "the program stopped in a write on standard error"
        assert len(run.read_stderr()) > 400_000
    finally:
        run.stop()
