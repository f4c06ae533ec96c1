"""The desktop end-to-end harness: the real `quillborant` program on a private X display with a
window manager, over a base directory of its own, with a probe into its pages.

What it offers to every test file of this folder (conftest.py makes fixtures of it):
- `Display`: Xvfb on a display number it picks itself, with openbox.
- `App(display, base, ...)`: one run of the program. `start()`, `window(role)` (the X id of a
  visible window; "main" is hidden until the page calls frontend_ready), `page(role)`, `close()`,
  `exit_code()`, `log()`, `config()`, `screenshot()`, `choose_library_folder()`, xdotool and
  wmctrl calls on its display.
  `env` adds variables to the program's environment.
  `pulse=True` gives the run a PulseAudio daemon of its own whose null sink "mic" is the
  microphone (a 440 Hz tone plays into it, or the `tone` given, or nothing for None) and whose
  null sink "spk" is the speaker.
- `Page`: the page of one window through the probe: `eval(body)` runs an async function body
  and answers its JSON result; `invoke(cmd, args)` and `host(op, args)` go over the page's own
  bridge exactly as the front end's calls do, answering {"ok", "value" | "error"};
  `invoke_with_channel` adds a channel argument whose messages `channel_messages` returns;
  `events(name)` lists the events the page received; `text()`, `wait_for_text`, `click`.
- `Probe`: the probe module's socket (e2e/probe/page_probe.cpp): `windows()`, `choose_folder`,
  `load(uri)` (status and body of one request of the program's own schemes).
- `make_fixture_songs(folder)`: short tagged MP3 files made with ffmpeg; `FIXTURE_SONGS`.
- `prepare_toolchain(base)`: a base directory whose toolchain counts as installed (no setup
  screen); the analyzer stand-in exits at once, so songs stay unanalysed.
"""

import json
import os
import re
import select
import shutil
import subprocess
import time
from pathlib import Path

import numpy as np

from probe_client import Probe, ProbeError, wait_until  # noqa: F401 (the tests take them from here)

BUILD = Path(os.environ.get("QUILL_DESKTOP_BUILD", "build")).resolve()
PROGRAM = BUILD / "quillborant"
PROBE_MODULE = BUILD / "quill_page_probe.so"
ARTIFACTS = BUILD / "desktop-e2e"


def qr_codes(image):
    """The texts of the QR codes that zbarimg finds in an image."""
    out = subprocess.run(["zbarimg", "--quiet", "--raw", str(image)], capture_output=True,
                         text=True).stdout
    return [line for line in out.splitlines() if line]


def pixels(image):
    """An image as an array of rows of RGB pixels."""
    out = subprocess.run(["/usr/bin/convert", str(image), "-format", "%w %h", "info:"],
                         capture_output=True, text=True, check=True).stdout
    width, height = (int(v) for v in out.split())
    raw = subprocess.run(["/usr/bin/convert", str(image), "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 3)


def colours(image):
    """The number of distinct colours in an image."""
    return int(subprocess.run(["/usr/bin/convert", str(image), "-format", "%k", "info:"],
                              capture_output=True, text=True, check=True).stdout)


class Display:
    """Xvfb on a display number it picks itself (never one another run holds), with openbox."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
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
        if not number.endswith(b"\n"):
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"],
                                        env=dict(os.environ, DISPLAY=self.name),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        for process in (self.openbox, self.xvfb):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


# Installed once per page: requests over the page's own bridge with ids far above the page's,
# their replies and channel messages taken out before the page sees them, and every event kept.
_BRIDGE_TAP = """
if (!window.__e2eTap) {
  const bridge = window.__QUILLBORANT_BRIDGE__;
  if (!bridge) return null;
  const tap = { next: 1e12, waiting: new Map(), channels: new Map(), events: [] };
  const deliver = bridge.deliver;
  bridge.deliver = (message) => {
    if (message && message.kind === "reply" && tap.waiting.has(message.id)) {
      const resolve = tap.waiting.get(message.id);
      tap.waiting.delete(message.id);
      resolve(message.ok ? { ok: true, value: message.value ?? null } : { ok: false, error: message.error });
      return;
    }
    if (message && message.kind === "channel" && tap.channels.has(message.channel)) {
      tap.channels.get(message.channel).push(message.message);
      return;
    }
    if (message && message.kind === "event") tap.events.push({ event: message.event, payload: message.payload });
    deliver(message);
  };
  tap.send = (request) => new Promise((resolve) => {
    const id = tap.next++;
    tap.waiting.set(id, resolve);
    window.webkit.messageHandlers.quillborant.postMessage(JSON.stringify({ ...request, id }));
  });
  tap.channel = () => {
    const id = tap.next++;
    tap.channels.set(id, []);
    return id;
  };
  window.__e2eTap = tap;
}
const tap = window.__e2eTap;
"""


class Page:
    """The page of one window of the program, by the window's label."""

    def __init__(self, probe, role):
        self.probe = probe
        self.role = role

    def eval(self, body):
        return self.probe.value("eval", self.role, body)

    def _tapped(self, body, timeout=30):
        # The bridge exists once the front end has mounted; a failing script fails at once.
        script = (_BRIDGE_TAP + "return { value: await (async () => {" + body + "})() };")
        last = {}

        def attempt():
            last["answer"] = self.probe.request("eval", self.role, script)
            if not last["answer"]["ok"]:
                raise ProbeError(f"script in {self.role}: {last['answer']['error']}")
            return last["answer"]["value"]
        answer = wait_until(attempt, timeout, 0.2)
        if answer is None:
            raise ProbeError(f"the page of {self.role} never had a bridge")
        return answer["value"]

    def install_tap(self):
        self._tapped("return null;")

    def invoke(self, cmd, args=None):
        return self._tapped(
            f"return await tap.send({{ kind: 'invoke', cmd: {json.dumps(cmd)}, "
            f"args: {json.dumps(args or {})} }});")

    def host(self, op, args=None):
        return self._tapped(
            f"return await tap.send({{ kind: 'host', op: {json.dumps(op)}, "
            f"args: {json.dumps(args or {})} }});")

    def invoke_with_channel(self, cmd, args, key):
        """Sends `cmd` with a new channel as `args[key]`: (channel id, answer)."""
        return tuple(self._tapped(
            f"const args = {json.dumps(args)}; const channel = tap.channel();"
            f" args[{json.dumps(key)}] = {{ __channel: channel }};"
            f" return [channel, await tap.send({{ kind: 'invoke', cmd: {json.dumps(cmd)}, args }})];"))

    def channel_messages(self, channel):
        return self._tapped(f"return tap.channels.get({int(channel)}) ?? [];")

    def events(self, name):
        return self._tapped(f"return tap.events.filter((e) => e.event === {json.dumps(name)});")

    def text(self):
        return self.eval("return document.body ? document.body.innerText : '';")

    def wait_for_text(self, *texts, timeout=30):
        found = wait_until(lambda: all(t in self.text() for t in texts), timeout, 0.2)
        assert found, f"the page never showed {texts}; it shows:\n{self.text()}"

    def click(self, text, selector="button", timeout=30):
        """Clicks the first visible `selector` element whose text is `text`."""
        body = (f"const el = [...document.querySelectorAll({json.dumps(selector)})].find((e) =>"
                f" e.textContent.trim() === {json.dumps(text)} && e.offsetParent !== null);"
                " if (!el) return false; el.click(); return true;")
        assert wait_until(lambda: self.eval(body), timeout, 0.2), f"no {selector} {text!r}"


class Pulse:
    """A PulseAudio daemon of one run: null sinks "mic" (the microphone, fed a tone of `tone` Hz,
    or silent for None) and "spk" (the speaker).

    The daemon stands in for the machine's sound server, and it is served first as a desktop's
    is: where the kernel shares the processor among sessions (autogroups), the daemon's session
    of its own got no larger share than a busy loop's, and on two busy cores it stalled for
    seconds at a time, the microphone and the song's clock with it (the clock then jumped on, the
    singer went unheard and a line could pass unshown). Where this user may not raise it, the
    daemon runs as it is."""

    def __init__(self, env, folder, tone=440):
        self.env = env
        self.player = None
        subprocess.run(
            ["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1",
             "--load=module-native-protocol-unix",
             "--load=module-null-sink sink_name=mic rate=48000",
             "--load=module-null-sink sink_name=spk"], env=env, check=True,
            stderr=subprocess.DEVNULL)
        assert wait_until(lambda: subprocess.run(["pactl", "info"], env=env,
                                                 capture_output=True).returncode == 0, 10)
        try:
            pid = int((Path(env["XDG_RUNTIME_DIR"]) / "pulse" / "pid").read_text().split()[0])
            Path(f"/proc/{pid}/autogroup").write_text("-10")
        except (OSError, ValueError):
            pass
        if tone is None:
            return
        wave = folder / "tone.wav"
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", str(wave), "synth", "120", "sine",
                        str(tone), "vol", "0.5"], check=True)
        self.player = subprocess.Popen(["paplay", "-d", "mic", str(wave)], env=env)

    def stop(self):
        if self.player is not None:
            self.player.kill()
            self.player.wait()
        pid_file = Path(self.env["XDG_RUNTIME_DIR"]) / "pulse" / "pid"
        if pid_file.exists():
            try:
                os.kill(int(pid_file.read_text().split()[0]), 15)
            except (OSError, ValueError):
                pass


class App:
    """One run of the program over a base directory."""

    def __init__(self, display, base, pulse=False, probe=True, env=None, tone=440):
        self.display = display
        self.tone = tone
        self.extra_env = dict(env or {})
        self.base = Path(base)
        self.home = self.base.parent / "home"
        self.use_pulse = pulse
        self.use_probe = probe
        self.process = None
        self.stderr = ""
        self.stderr_path = None
        self.pulse = None
        self._probe = None

    def env(self):
        home = self.home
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
        if self.use_pulse:
            env.update(PULSE_SOURCE="mic.monitor", PULSE_SINK="spk")
        env.update(self.extra_env)
        return env

    def start(self):
        env = self.env()
        if self.display is not None:
            # The display outlives each run: a pointer left over a button by an earlier test
            # would open its hover card in this one.
            subprocess.run(["xdotool", "mousemove", "1599", "999"], env=env, check=True)
        if self.use_pulse and self.pulse is None:
            self.pulse = Pulse(env, self.home, self.tone)
        if self.use_probe:
            socket_path = self.home / "runtime" / "page-probe"
            socket_path.unlink(missing_ok=True)
            env.update(GTK_MODULES=str(PROBE_MODULE), QUILL_PAGE_PROBE_SOCKET=str(socket_path))
            self._probe = Probe(socket_path)
        # Standard error goes to a file, never to a pipe read only at the end: the program writes
        # on it all along (the audio library's noise on each microphone listing), and a full pipe
        # would stop it in its next write.
        self.stderr_path = self.home / "program-stderr.log"
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen([str(PROGRAM)], env=env, stdout=subprocess.DEVNULL,
                                            stderr=stderr)
        return self

    @property
    def probe(self):
        assert self._probe is not None, "this run has no probe"
        return self._probe

    def page(self, role="main"):
        return Page(self.probe, role)

    def x(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)

    def wmctrl(self, *args):
        subprocess.run(["wmctrl", *args], env=self.env(), check=True)

    def window(self, role="main", timeout=60):
        """The X id of the visible window with that label (its WM_WINDOW_ROLE)."""
        def find():
            assert self.process.poll() is None, f"program ended early: {self.read_stderr()}"
            for window in self.x("search", "--onlyvisible", "--name", ".").stdout.split():
                text = subprocess.run(["xprop", "-id", window, "WM_WINDOW_ROLE"],
                                      env=self.env(), capture_output=True, text=True).stdout
                if f'"{role}"' in text:
                    return window
            return None
        found = wait_until(find, timeout, 0.2)
        assert found, f"the window {role} never became visible"
        return found

    def size(self, window):
        text = self.x("getwindowgeometry", window).stdout
        width, height = re.search(r"Geometry: (\d+)x(\d+)", text).groups()
        return int(width), int(height)

    def point_at(self, page, selector, window=None):
        """The screen point at the middle of the first visible element matching `selector`."""
        body = (f"const el = [...document.querySelectorAll({json.dumps(selector)})]"
                ".find((e) => e.getClientRects().length > 0);"
                " if (!el) return null; const r = el.getBoundingClientRect();"
                " return [r.left + r.width / 2, r.top + r.height / 2];")
        inside = wait_until(lambda: page.eval(body), 30, 0.2)
        assert inside, f"no visible {selector}"
        text = self.x("getwindowgeometry", window or self.window()).stdout
        x, y = (int(v) for v in re.search(r"Position: (\d+),(\d+)", text).groups())
        return x + round(inside[0]), y + round(inside[1])

    def hover(self, page, selector, window=None):
        """Moves the pointer over the element, as a user's mouse does."""
        x, y = self.point_at(page, selector, window)
        self.x("mousemove", str(x), str(y))

    def click_at(self, page, selector, window=None):
        """Moves the pointer to the element and clicks it with the X server's mouse."""
        x, y = self.point_at(page, selector, window)
        self.x("mousemove", str(x), str(y), "click", "1")

    def choose_library_folder(self, page, folder, *titles, button="Select folder"):
        """Picks `folder` as the library the way a user does, through the empty library's button
        and the folder dialog, and waits until the list shows `titles`."""
        page.click(button)
        self.probe.choose_folder(folder)
        page.wait_for_text(*titles, timeout=60)

    def key(self, *keys, window=None):
        """Key presses into the window, as a keyboard sends them."""
        self.x("windowactivate", "--sync", window or self.window())
        self.x("key", *keys)

    def maximized(self, window):
        text = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=self.env(),
                              capture_output=True, text=True).stdout
        return "_NET_WM_STATE_MAXIMIZED_VERT" in text

    def wait_for(self, condition, timeout=20):
        return wait_until(condition, timeout) is not None

    def screenshot(self, name, window=None, painted=True):
        """Saves the window (the main one by default) as <build>/desktop-e2e/<name>.png. With
        `painted`, takes it again until it shows more than a blank colour (10 s at most)."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        shot = ARTIFACTS / f"{name}.png"
        window = window or self.window()

        def take():
            subprocess.run(["import", "-window", window, str(shot)], env=self.env(), check=True)
            return not painted or colours(shot) > 16
        assert wait_until(take, 10, 0.3), f"the window never painted a page: {shot}"
        print(f"\nscreenshot: {shot}")
        return shot

    def close(self, window):
        """As the user's close of the main window: the window manager asks it to close."""
        self.wmctrl("-i", "-c", window)
        return self.wait_exit()

    def wait_exit(self, timeout=30):
        code = self.process.wait(timeout=timeout)
        self.read_stderr()
        return code

    def running(self):
        return self.process.poll() is None

    def read_stderr(self):
        """What the program's runs wrote on standard error so far."""
        if self.stderr_path is not None and self.stderr_path.exists():
            self.stderr = self.stderr_path.read_text(errors="replace")
        return self.stderr

    def stop(self):
        if self._probe is not None:
            self._probe.close()
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.pulse is not None:
            self.pulse.stop()
            self.pulse = None

    def log(self):
        return (self.base / "quillborant.log").read_text()

    def wait_for_log(self, text, timeout=20):
        assert self.wait_for(lambda: text in self.log(), timeout), self.log()

    def config(self):
        return json.loads((self.base / "config.json").read_text())


FIXTURE_SONGS = [
    {"file": "Queen/Bohemian Fixture.mp3", "title": "Bohemian Fixture", "artist": "Queen",
     "tone": 440},
    {"file": "Abba/Dancing Fixture.mp3", "title": "Dancing Fixture", "artist": "Abba",
     "tone": 523},
    {"file": "Abba/Fixture Mia.mp3", "title": "Fixture Mia", "artist": "Abba", "tone": 587},
]


def make_fixture_songs(folder, songs=FIXTURE_SONGS):
    """Writes short tagged MP3 files into `folder`; answers the folder."""
    folder = Path(folder)
    for song in songs:
        target = folder / song["file"]
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             f"sine=frequency={song['tone']}:duration=2", "-metadata", f"title={song['title']}",
             "-metadata", f"artist={song['artist']}", "-codec:a", "libmp3lame", "-b:a", "64k",
             str(target)], check=True)
    return folder


def prepare_toolchain(base):
    """Makes the base directory's toolchain count as installed: the ready mark, ffmpeg and an
    analyzer interpreter that ends at once (no analysis runs in these tests)."""
    vendor = Path(base) / "vendor"
    (vendor / "venv" / "bin").mkdir(parents=True, exist_ok=True)
    (vendor / "analyzer").mkdir(parents=True, exist_ok=True)
    ffmpeg = vendor / "ffmpeg"
    if not ffmpeg.exists():
        ffmpeg.symlink_to(shutil.which("ffmpeg"))
    python = vendor / "venv" / "bin" / "python"
    python.write_text("#!/bin/sh\nexit 1\n")
    python.chmod(0o755)
    (vendor / "analyzer" / "analyze.py").write_text("")
    (vendor / ".ready").write_text("ok")
