"""A real song end to end in the real desktop program: a sung fixture (espeak-ng words over a sox
instrumental, with stems and a word-timed transcript written where and as the analyzer writes
them) is queued from a phone, plays with its words lighting up in time, the queue moves on to the
next song by itself, and that song plays two semitones up at tempo 0.8 from stems that ffmpeg's
rubberband renders while the test waits, with the transcript scaled to match.

What is on screen is read from frames grabbed from the screen, each stamped by the page with the
song time it was drawn for (the images are kept in the build's desktop-e2e folder): the current
lyrics line is the band of the largest text in the window's lower half, its words are the runs
of text between spaces, and a word that has been sung is drawn in full white while one still to
come is half transparent."""

import contextlib
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

from desktop import Page, Probe, ProbeError, prepare_toolchain
from test_desktop_app import EventSocket, post_remote, remote_token

REPO = Path(__file__).resolve().parents[3]
FIXTURE_MAKER = REPO / "client" / "e2e" / "singingFixture.mjs"

# Three lines with three, four and five words, so the number of words on screen names the line;
# the pauses between them are short, so each line stays up until the next one begins.
LINES = [
    {"start": 1.5, "words": ["sing", "along", "tonight"]},
    {"start": 4.6, "words": ["under", "golden", "shining", "lights"]},
    {"start": 8.4, "words": ["never", "ever", "stop", "singing", "loudly"]},
]
LENGTH = 13.0
# The same singing followed by its instrumental, for tests that need a song playing while they
# check something else: it outlasts their checks on the slowest machine the suite runs on (2 busy
# cores), so they wait for what the screen shows, never against the song's end.
LONG_LENGTH = 150.0
SHIFTED_TEMPO = 0.8

# The timeline's rules, as the user sees them: a line comes up this long before its start, and a
# word starts lighting this long before it is sung and is fully lit this long before its end.
LINE_LEAD_IN = 0.15
WORD_LEAD = 0.25
# How far the words a frame shows may be from the song time stamped on it: the page's lyrics
# read the audio clock themselves, a moment after the stamp was written in the same display frame.
FRAME_SLACK = 0.05


@dataclass
class Song:
    title: str
    hash: str
    path: Path
    transcript: dict


def file_hash(path):
    out = subprocess.run(["b3sum", "--no-names", str(path)], capture_output=True, text=True,
                         check=True).stdout
    return out.strip()[:32]


def make_library(base, music, length=LENGTH):
    """Two analysed songs of the same singing, `length` seconds long: their files, their stems
    and transcripts in the songs cache, and the library's song list, which the program imports
    when it starts."""
    cache = base / "cache"
    music.mkdir(parents=True)
    first = music / "Sing Along.mp3"
    script = ("import { makeSingingFixture } from " + json.dumps(FIXTURE_MAKER.as_uri()) + ";"
              "const made = makeSingingFixture(JSON.parse(process.env.FIXTURE));"
              "process.stdout.write(JSON.stringify(made));")
    made = subprocess.run(
        ["node", "--input-type=module", "-e", script],
        env=dict(os.environ, FIXTURE=json.dumps({"cacheDir": str(cache), "songPath": str(first),
                                                  "hash": "fixture", "lines": LINES,
                                                  "length": length})),
        capture_output=True, text=True, check=True)
    transcript = json.loads(made.stdout)

    # The second song is the same recording under another title, so its file hash differs.
    second = music / "Golden Lights.mp3"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(first), "-c", "copy", "-metadata",
                    "title=Golden Lights", str(second)], check=True)
    songs = []
    for title, path in (("Sing Along", first), ("Golden Lights", second)):
        song = Song(title, file_hash(path), path, transcript)
        for part in ("instrumental.mp3", "vocals.mp3", "transcript.json"):
            shutil.copyfile(cache / f"fixture_{part}", cache / f"{song.hash}_{part}")
        songs.append(song)
    for part in ("instrumental.mp3", "vocals.mp3", "transcript.json"):
        (cache / f"fixture_{part}").unlink()

    def record(song):
        return {
            "path": str(song.path), "file_hash": song.hash, "title": song.title,
            "artist": "espeak-ng", "album": "Fixtures", "duration_secs": length,
            "album_art_path": None, "is_analyzed": True, "language": "en",
            "transcript_source": "Generated", "key": "A", "override_key": None, "tempo": 1.0,
            "key_offset": 0, "is_video": False, "usdx": None, "origin": {"kind": "local_file"},
            "no_stems": False}
    (base / "songs.json").write_text(json.dumps(
        {"count": 2, "folder": str(music), "processed": [record(s) for s in songs]}))
    return songs


def still_background(base, picture="gradient:#2a6a12-#4a0a3a", size="64x36", **config):
    """Makes a still picture (ImageMagick's `picture` at `size`, dark by default) the singing
    screen's remembered background, in a config.json with `config`'s further settings, so that
    the lyrics are what is bright on screen: the shaders draw bright strokes of their own."""
    backdrop = "0" * 32
    (base / "backgrounds").mkdir()
    subprocess.run(["convert", "-size", size, picture,
                    str(base / "backgrounds" / f"{backdrop}.png")], check=True)
    (base / "config.json").write_text(json.dumps({
        **config,
        "custom_backgrounds": [{"id": backdrop, "name": "Still", "background_type": "image",
                                "source": {"kind": "managed", "file_name": f"{backdrop}.png"}}],
        "last_background": {"kind": "custom", "id": backdrop}}))


class Phone:
    """A phone's view of the desktop: commands through the remote-control server, and the events
    it broadcasts, read on a thread of their own. Its song position is the last progress the
    desktop published, moved on by the time since it arrived, as the phone page does: what a phone
    shows, not what the page draws."""

    def __init__(self, token):
        self.token = token
        self.socket = EventSocket(token)
        self.socket.sock.settimeout(None)  # quiet while a shift renders
        self.changed = threading.Condition()
        self.progress = None
        self.arrived = 0.0
        self.queue = None
        self.history = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            while True:
                frame = self.socket.next_text()
                with self.changed:
                    self.history.append((round(time.monotonic(), 2), frame["type"],
                                         frame.get("payload")))
                    if frame["type"] == "playback-progress-changed":
                        self.progress = frame["payload"]
                        self.arrived = time.monotonic()
                    elif frame["type"] == "playback-queue-changed":
                        self.queue = frame["payload"]
                    self.changed.notify_all()
        except (OSError, AssertionError, ValueError):
            return  # closed

    def story(self):
        """What the phone heard, one line per event, for a failure's message."""
        def brief(kind, payload):
            if kind == "playback-progress-changed":
                return {k: payload[k] for k in ("active", "playing", "positionMs", "durationMs")}
            if kind == "playback-queue-changed":
                return [entry["song"]["title"] for entry in payload]
            return payload
        with self.changed:
            return "\n".join(f"{at} {kind} {brief(kind, payload)}"
                             for at, kind, payload in self.history)

    def command(self, name, body):
        return post_remote(name, body, self.token)

    def wait(self, condition, timeout):
        with self.changed:
            return self.changed.wait_for(lambda: condition(self), timeout)

    def position(self):
        with self.changed:
            p = self.progress
            moved = time.monotonic() - self.arrived if p["playing"] else 0.0
            return p["positionMs"] / 1000 + moved

    def close(self):
        try:
            self.socket.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self.reader.join(timeout=5)


def playing(duration):
    """A condition: a song of about this length plays."""
    def holds(phone):
        p = phone.progress
        return (p is not None and p["active"] and p["playing"]
                and abs(p["durationMs"] / 1000 - duration) < 0.5)
    return holds


def queue_from_phone(phone, *entries):
    """Queues each entry from the phone, a file hash or (file hash, tempo, key offset), and asks
    for the queue's playback without players."""
    for entry in entries:
        file_hash, tempo, key_offset = (entry, 1.0, 0) if isinstance(entry, str) else entry
        phone.command("add_playback_queue_entry",
                      {"fileHash": file_hash, "tempo": tempo, "keyOffset": key_offset})
    phone.command("request_queue_playback", {"players": []})


def wait_playing(run, window, phone, length, name, what="the song", timeout=60):
    """Waits until a song of about `length` seconds plays; otherwise keeps the window as
    `<name>-failed` and fails with what the phone heard and the program's log."""
    if not phone.wait(playing(length), timeout):
        run.screenshot(f"{name}-failed", window, painted=False)
        pytest.fail(f"{what} never played: {phone.story()}\n{run.log()}")


@contextlib.contextmanager
def watching(run, base, window, frames=True):
    """A phone that follows the program and, with `frames`, the page's song clock and the
    window's frames grabbed from the screen: (phone, clock, frames), each closed at the end."""
    phone = Phone(remote_token(base))
    clock = grabbed = None
    try:
        if frames:
            clock = SongClock(run)
            grabbed = Frames(clock, window, run.env())
        yield phone, clock, grabbed
    finally:
        if grabbed:
            grabbed.close()
        if clock:
            clock.close()
        phone.close()


class SongClock:
    """The song position as the page keeps it, read from the page itself: the offset the stems'
    run started from, moved on by its audio context's time since. The phone's position, moved on
    by the wall clock from progress a second old, is no bound on what the page draws when the
    audio runs unevenly, as it does on a busy machine: it stalls for a while and then catches up.

    The page also stamps every display frame with the position it was drawn for: a small mark in
    the window's lower left corner, written at each animation frame just before the page's own
    callbacks draw the lyrics for that position, so that a frame grabbed from the screen tells
    the song time of its own picture however late it reached the screen. The mark is three
    squares: the position in milliseconds as a 24-bit colour, the same colour inverted (a mark
    that does not check out is no stamp), and the length of the run's audio in hundredths of a
    second (so a frame of another song is never taken for this one's). Between runs, before the
    first and once a run's audio has ended or been stopped, the mark is black: no song time."""

    HOOK = """
        if (!window.__songClock) {
          const position = () => {
            const clock = window.__songClock;
            return clock ? clock.offset + (clock.context.currentTime - clock.at) : 0;
          };
          const mark = document.createElement('div');
          mark.id = 'song-clock-stamp';
          mark.style.cssText = 'position:fixed;left:0;bottom:0;width:24px;height:8px;margin:0;' +
            'padding:0;border:0;display:flex;z-index:2147483647;pointer-events:none;opacity:1;' +
            'filter:none;transform:none';
          const squares = [0, 1, 2].map(() => {
            const square = document.createElement('div');
            square.style.cssText = 'width:8px;height:8px;flex:none;background:#000';
            mark.appendChild(square);
            return square;
          });
          document.body.appendChild(mark);
          const colour = (n) => `rgb(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255})`;
          const stamp = () => {
            const clock = window.__songClock;
            const live = clock && !clock.ended && clock.context.state !== 'closed';
            const ms = live ? Math.round(position() * 1000) : -1;
            window.__songStamp = ms;
            if (ms < 0 || ms >= 1 << 24) {
              squares.forEach((square) => { square.style.background = '#000'; });
              return;
            }
            squares[0].style.background = colour(ms);
            squares[1].style.background = colour(0xffffff - ms);
            squares[2].style.background = colour(Math.round(clock.duration * 100));
          };
          const start = AudioBufferSourceNode.prototype.start;
          AudioBufferSourceNode.prototype.start = function (when, offset) {
            const clock = window.__songClock;
            const at = this.context.currentTime;
            // The stems of one run start together: they share its clock.
            if (clock && !clock.ended && clock.context === this.context && clock.at === at
                && clock.offset === (offset || 0)) {
              clock.nodes.add(this);
            } else {
              window.__songClock = { context: this.context, at, offset: offset || 0,
                                     duration: this.buffer ? this.buffer.duration : 0,
                                     nodes: new Set([this]), ended: false };
            }
            this.addEventListener('ended', () => {
              const current = window.__songClock;
              if (current && current.nodes.has(this)) {
                if (!current.ended) current.endedAt = position();
                current.ended = true;
                stamp();
              }
            });
            return start.apply(this, arguments);
          };
          const frame = window.requestAnimationFrame.bind(window);
          window.requestAnimationFrame = (callback) => frame((time) => {
            window.__songFrames += 1;
            stamp();
            return callback(time);
          });
          window.__songPosition = position;
          window.__songClock = null;
          window.__songFrames = 0;
        }
        return true;"""
    READ = "return window.__songPosition();"
    ENDED = """
        const clock = window.__songClock;
        return clock && clock.ended ? [clock.endedAt, clock.duration] : null;"""
    LIVE = """
        const clock = window.__songClock;
        return clock && !clock.ended && clock.context.state !== 'closed'
          ? [window.__songPosition(), clock.duration] : null;"""
    STATE = """
        const clock = window.__songClock;
        return {frames: window.__songFrames, stamp: window.__songStamp, clock: clock && {
          at: clock.at, offset: clock.offset, duration: clock.duration, ended: clock.ended,
          endedAt: clock.endedAt,
          nodes: clock.nodes.size, state: clock.context.state, now: clock.context.currentTime}};"""

    def __init__(self, run):
        self.page = Page(Probe(run.probe.path), "main")
        self.page.eval(self.HOOK)

    def now(self):
        """The song position now."""
        return self.page.eval(self.READ)

    def state(self):
        """The page's clock as it stands, for a failure's message."""
        return self.page.eval(self.STATE)

    def live(self):
        """(position now, length of the run's audio) while a run's audio plays, else None."""
        return self.page.eval(self.LIVE)

    def ended(self):
        """(the position it ended at, length of the run's audio) once a run's audio has ended or
        been stopped, else None."""
        return self.page.eval(self.ENDED)

    def close(self):
        self.page.probe.close()


def frame_stamp(image):
    """The song time a grabbed frame of the window's lower half was drawn for and the length of
    that song's audio, both in seconds, from the page's mark in its lower left corner; None when
    the frame carries no song time."""
    height = image.shape[0]
    if height < 8:
        return None
    time, inverted, length = (image[height - 4, x].astype(int) for x in (4, 12, 20))
    if not (time + inverted == 255).all():
        return None
    ms = (int(time[0]) << 16) | (int(time[1]) << 8) | int(time[2])
    hundredths = (int(length[0]) << 16) | (int(length[1]) << 8) | int(length[2])
    return ms / 1000, hundredths / 100


class Frames:
    """The window's lower half, grabbed from the screen ten times a second by ffmpeg, each frame
    placed in the song by the page's own stamp on it (see SongClock): the song time its picture
    was drawn for, however late the grab came. Frames without a stamp (no song plays) or of a
    song of another length are passed over."""

    def __init__(self, clock, window, env):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], env=env,
                                  capture_output=True, text=True, check=True).stdout
        x, y = (int(v) for v in re.search(r"Position: (\d+),(\d+)", geometry).groups())
        width, height = (int(v) for v in re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
        self.width, self.height = width, height // 2
        self.clock = clock
        self.wanted = []
        self.judged = None
        self.length = None
        self.shots = []
        self.passed = {}
        self.seen = 0
        self.last = None
        self.failure = None
        self.taken = threading.Condition()
        self.grabber = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "10",
             "-video_size",
             f"{self.width}x{self.height}", "-i",
             f"{env['DISPLAY']}+{x},{y + height - self.height}", "-f", "rawvideo", "-pix_fmt",
             "rgb24", "-"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            self._take_frames()
        except Exception as error:
            self.failure = repr(error)
            raise

    def _take_frames(self):
        size = self.width * self.height * 3
        while True:
            frame = self.grabber.stdout.read(size)
            if len(frame) < size:
                self.failure = f"the grab ended (ffmpeg: {self.grabber.poll()})"
                return
            image = np.frombuffer(frame, dtype=np.uint8).reshape(self.height, self.width, 3)
            stamp = frame_stamp(image)
            with self.taken:
                self.seen += 1
                if stamp is not None:
                    self.last = (stamp, self.seen, time.monotonic())
                if not self.wanted:
                    continue
                if stamp is None:
                    self.passed["without a stamp"] += 1
                    continue
                at, length = stamp
                if self.length is not None and abs(length - self.length) > 0.5:
                    self.passed["of another song"] += 1
                    continue
                # Moments whose time went by without a frame to judge are left without one.
                while self.wanted and at >= self.wanted[0][1]:
                    self.shots.append((*self.wanted.pop(0), None))
                if self.wanted and at >= self.wanted[0][0] and self.judged(at, at):
                    self.wanted.pop(0)
                    self.shots.append((at, at, image))
                if not self.wanted:
                    self.taken.notify_all()

    def story(self):
        """What the grab saw last, for a failure's message."""
        if self.last is None:
            stamped = "no frame had a stamp"
        else:
            (at, length), number, when = self.last
            stamped = (f"the last stamp, {at:.3f} s of a {length:.2f} s song, was on frame "
                       f"{number}, {time.monotonic() - when:.1f} s ago")
        try:
            page = self.clock.state()
        except (OSError, AssertionError) as error:
            page = f"unknown ({error})"
        passed = ", ".join(f"{n} {why}" for why, n in self.passed.items())
        return (f"{self.seen} frames grabbed, passed over: {passed}; {stamped}; "
                f"{self.failure or 'the grab runs'}; "
                f"the page's clock: {page}")

    def at(self, moments, judged, timeout, length=None):
        """A frame for each (moment, until) of the song: the first one drawn for a song time from
        the moment up to `until` that `judged(time, time)` accepts, as (time, time, image); when
        none is, or the page's song went a second past `until` without drawing one, (moment,
        until, None). With `length`, only frames of a song of about that length count."""
        deadline = time.monotonic() + timeout
        with self.taken:
            self.shots = []
            self.passed = {"without a stamp": 0, "of another song": 0}
            self.judged = judged
            self.length = length
            self.wanted = list(moments)
        while True:
            with self.taken:
                if self.taken.wait_for(lambda: not self.wanted, 0.5):
                    return list(self.shots)
            assert time.monotonic() < deadline, \
                f"no frames at {[moment for moment, _ in self.wanted]}: {self.story()}"
            # A page that stops drawing for a while (a busy machine) leaves its last stamp on
            # screen while the song plays on: a moment its song went a second past is left
            # without a frame, and so is one the song ended past before the page drew again.
            try:
                live = self.clock.live()
                ended = self.clock.ended() if live is None else None
            except ProbeError:
                continue  # the probe's answer was lost: asked again in a moment
            if live is not None:
                past = live[0] - 1.0
            elif ended is not None:
                live, past = ended, ended[0]
            else:
                continue
            with self.taken:
                if length is not None and abs(live[1] - length) > 0.5:
                    continue
                while self.wanted and past >= self.wanted[0][1]:
                    self.shots.append((*self.wanted.pop(0), None))
                if not self.wanted:
                    return list(self.shots)

    def close(self):
        self.grabber.terminate()
        try:
            self.grabber.wait(timeout=10)
        except subprocess.TimeoutExpired:
            # Blocked on a pipe no one reads any more, it does not stop at the first signal.
            self.grabber.kill()
            self.grabber.wait()
        self.reader.join(timeout=30)


def runs(indexes, gap):
    """Consecutive runs of sorted indexes, split where two are more than `gap` apart."""
    out = []
    for i in indexes:
        if out and i - out[-1][-1] <= gap:
            out[-1].append(i)
        else:
            out.append([i])
    return out


def shown_words(image):
    """The current lyrics line as drawn: for each of its words, whether it is fully lit.

    Text is what is bright in every channel (the words are white, at least half opaque, over
    dark boxes on a darkened background); the current line is the tallest band of text in the
    window's lower half, since the preview line under it is set smaller; its words are the
    runs of text columns between the gaps of spaces. A word counts as lit when a good share of
    its text is full white, which only a sung word is."""
    width = image.shape[1]
    lower = image[:, width // 10: width - width // 10].astype(int).min(axis=2)
    text = lower >= 120
    rows = np.nonzero(text.sum(axis=1) >= 2)[0]
    if len(rows) == 0:
        return []
    band = max(runs(rows, 3), key=len)
    line = text[band[0]:band[-1] + 1]
    columns = np.nonzero(line.any(axis=0))[0]
    words = []
    # A space is about half the letters' x-height wide, the gap between two letters at most a
    # quarter. The x-height is measured on the rows where most of the ink is: the band's full
    # height would count descenders, which show or not with how bright the words are drawn.
    ink_rows = line.sum(axis=1)
    x_height = int((ink_rows >= 0.25 * ink_rows.max()).sum())
    for word in runs(columns, max(6, round(0.35 * x_height))):
        ink = line[:, word[0]:word[-1] + 1]
        white = lower[band[0]:band[-1] + 1, word[0]:word[-1] + 1] >= 240
        words.append(bool(white.sum() >= 0.25 * ink.sum()))
    return words


def line_at(lines, t):
    """The index of the line on screen at t, for times away from a change of line; None before
    the first line comes up."""
    index = None
    for i, line in enumerate(lines):
        if t >= line["start"] - LINE_LEAD_IN:
            index = i
    return index


def lit_count(line, t, progress):
    """How many words of the line have at least this share of their lighting done at t."""
    count = 0
    for word in line["words"]:
        lit_from, lit_at = word["start"] - WORD_LEAD, word["end"] - WORD_LEAD
        done = 1.0 if t >= lit_at else max(0.0, (t - lit_from) / (lit_at - lit_from))
        count += done >= progress
    return count


def scaled(transcript, tempo):
    """The transcript as it times the song rendered at `tempo`."""
    def stretch(t):
        return t / tempo
    return [{**s, "start": stretch(s["start"]), "end": stretch(s["end"]),
             "words": [{**w, "start": stretch(w["start"]), "end": stretch(w["end"])}
                       for w in s["words"]]}
            for s in transcript["segments"]]


def moments(lines):
    """Song times worth a look: in each line, halfway through lighting its second-to-last word,
    each with the time its line makes way for the next (or ends)."""
    out = []
    for n, line in enumerate(lines):
        word = line["words"][-2]
        until = lines[n + 1]["start"] - LINE_LEAD_IN if n + 1 < len(lines) else line["end"]
        out.append(((word["start"] + word["end"]) / 2 - WORD_LEAD, until))
    return out


def check_words_in_time(frames, lines, length, shots, name):
    """At each moment, the screen shows the line of that moment with exactly the words lit that
    the transcript says are sung by then, at the song time the frame was drawn for (its stamp).

    The first frame drawn for a time from the moment until its line makes way is judged. A
    machine so busy that the page draws no frame through a whole line (its audio stalls for
    seconds and jumps on) leaves that moment unjudged, but never a whole song."""
    def judged(at, _):
        return line_at(lines, at - FRAME_SLACK) == line_at(lines, at + FRAME_SLACK)

    seen = 0
    shots_taken = frames.at(moments(lines), judged, lines[-1]["end"] + 30, length)
    print(f"{name}: {frames.story()}")
    for n, (at, _, image) in enumerate(shots_taken):
        if image is None:
            print(f"{name}: no frame drawn between {at:.2f} and {_:.2f} s")
            continue
        subprocess.run(["convert", "ppm:-", str(shots / f"{name}-{n}.png")], input=_ppm(image),
                       check=True)
        words = shown_words(image)
        print(f"{name} at {at:.3f} s: {''.join('#' if w else '.' for w in words)}")
        seen += 1
        line = lines[line_at(lines, at)]
        low = lit_count(line, at - FRAME_SLACK, 0.95)
        high = lit_count(line, at + FRAME_SLACK, 0.7)
        lit = sum(words)
        print(f"  ({low}..{high} of {len(line['words'])} words due)")
        assert len(words) == len(line["words"]), \
            f"{name}: {len(words)} words on screen at {at:.2f} s, not {len(line['words'])}"
        assert words == [True] * lit + [False] * (len(words) - lit), f"{name}: {words}"
        assert low <= lit <= high, f"{name}: {lit} words lit at {at:.3f} s"
    assert seen, f"{name}: the page drew no frame at any moment judged"


def _ppm(image):
    height, width, _ = image.shape
    return f"P6 {width} {height} 255\n".encode() + image.tobytes()


def test_a_queued_song_sings_in_time_and_the_next_plays_shifted(app, base, tmp_path, artifacts):
    one, two = make_library(base, tmp_path / "music")
    prepare_toolchain(base)
    still_background(base, auto_continue_queue=True)

    # With a sound server, so that the page's audio clock runs as it does with a sound card.
    run = app(pulse=True)
    window = run.window()
    # The menu answers a phone's play request while it shows the library.
    run.page().wait_for_text(one.title, two.title)
    with watching(run, base, window) as (phone, _, frames):
        queue_from_phone(phone, one.hash, (two.hash, SHIFTED_TEMPO, 2))
        # The first entry leaves the queue once its song is on its way.
        assert phone.wait(lambda p: [e["song"]["file_hash"] for e in p.queue or []] == [two.hash],
                          20), phone.story()

        wait_playing(run, window, phone, LENGTH, "song-one", "the first song")
        check_words_in_time(frames, one.transcript["segments"], LENGTH, artifacts, "song-one")

        # At its end the results count down, then the next entry's stems are rendered two
        # semitones up (A to B), then slowed down, and the song plays for its longer length.
        wait_playing(run, window, phone, LENGTH / SHIFTED_TEMPO, "song-two", "the next song", 180)
        assert phone.queue == []
        for stem in ("instrumental", "vocals"):
            assert (base / "cache" / f"{two.hash}_{stem}_B_1.0.mp3").is_file()
            assert (base / "cache" / f"{two.hash}_{stem}_B_0.8.mp3").is_file()
        check_words_in_time(frames, scaled(two.transcript, SHIFTED_TEMPO), LENGTH / SHIFTED_TEMPO,
                            artifacts, "song-two")
    assert run.close(window) == 0
