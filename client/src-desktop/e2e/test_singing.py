"""A real song end to end in the real desktop program: a sung fixture (espeak-ng words over a sox
instrumental, with stems and a word-timed transcript written where and as the analyzer writes
them) is queued from a phone, plays with its words lighting up in time, the queue moves on to the
next song by itself, and that song plays two semitones up at tempo 0.8 from stems that ffmpeg's
rubberband renders while the test waits, with the transcript scaled to match.

What is on screen is read from frames grabbed from the screen at known song times (the images are
kept in the build's desktop-e2e folder): the current lyrics line is the band of the largest text
in the window's lower half, its words are the runs of text between spaces, and a word that has
been sung is drawn in full white while one still to come is half transparent."""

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

from desktop import Page, Probe, prepare_toolchain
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
# How far the picture may trail the song on a busy machine: the page draws on its display frames,
# the compositor and the X server come after it, and then the grab. A transcript at the wrong
# tempo is seconds off by the third line.
DISPLAY_LAG = 0.5
# How long the page may go without a display frame for a frame grabbed then to be judged.
DRAW_GAP = 0.1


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
    The clock only moves forward while a song plays. With it comes the position at the page's
    latest display frame, which is where the lyrics were last drawn for: a page starved of the
    processor draws seldom, and its picture then trails the song by any amount."""

    HOOK = """
        if (!window.__songClock) {
          const position = () => {
            const clock = window.__songClock;
            return clock ? clock.offset + (clock.context.currentTime - clock.at) : 0;
          };
          const start = AudioBufferSourceNode.prototype.start;
          AudioBufferSourceNode.prototype.start = function (when, offset) {
            window.__songClock = { context: this.context, at: this.context.currentTime,
                                   offset: offset || 0 };
            window.__songDrawn = 0;
            return start.apply(this, arguments);
          };
          const frame = window.requestAnimationFrame.bind(window);
          window.requestAnimationFrame = (callback) => frame((stamp) => {
            window.__songDrawn = position();
            return callback(stamp);
          });
          window.__songPosition = position;
          window.__songClock = null;
          window.__songDrawn = 0;
        }
        return true;"""
    READ = "return [window.__songPosition(), window.__songDrawn];"

    def __init__(self, run):
        # A connection of its own, as the clock is read from the frames' thread.
        self.page = Page(Probe(run.probe.path), "main")
        self.page.eval(self.HOOK)

    def now(self):
        """(position now, position at the page's latest display frame)."""
        return tuple(self.page.eval(self.READ))

    def close(self):
        self.page.probe.close()


class Frames:
    """The window's lower half, grabbed from the screen ten times a second by ffmpeg, with the
    song clock read after each frame has arrived. ffmpeg grabs a frame only once it has written
    the one before it, and that write waits for this reader to take in most of it, which it does
    after reading the clock for the frame before that: so a frame shows the song somewhere
    between the clock read two frames earlier and the clock read after its own arrival. That is
    a fifth of a second on an idle machine. Frames are judged only where the page drew promptly;
    those whose bounds are too loose to tell what they must show, or taken while the page was
    not drawing, are passed over."""

    def __init__(self, clock, window, env):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], env=env,
                                  capture_output=True, text=True, check=True).stdout
        x, y = (int(v) for v in re.search(r"Position: (\d+),(\d+)", geometry).groups())
        width, height = (int(v) for v in re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
        self.width, self.height = width, height // 2
        self.clock = clock
        self.wanted = []
        self.judged = None
        self.fits = None
        self.tried = None
        self.shots = []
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
        size = self.width * self.height * 3
        readings = []
        while True:
            frame = self.grabber.stdout.read(size)
            if len(frame) < size:
                return
            try:
                reading = self.clock.now()
            except (OSError, AssertionError):
                return  # the program has gone
            readings = readings[-2:] + [reading]
            if len(readings) < 3:
                continue
            (before, drawn), (now, last_drawn) = readings[0], readings[2]
            with self.taken:
                if not self.wanted or now < self.wanted[0][0]:
                    continue
                drawing = before - drawn <= DRAW_GAP and now - last_drawn <= DRAW_GAP
                shot = None
                if drawing and self.judged(before, now):
                    image = np.frombuffer(frame, dtype=np.uint8).reshape(self.height, self.width, 3)
                    shot = (before, now, image)
                    if self.fits and not self.fits(*shot) and now < self.wanted[0][1]:
                        self.tried, shot = shot, None
                if shot is None:
                    if now < self.wanted[0][1]:
                        continue
                    # The line went by: the last frame judged, or none when no frame could be.
                    shot = self.tried or (before, now, None)
                self.tried = None
                self.wanted.pop(0)
                self.shots.append(shot)
                self.taken.notify_all()

    def at(self, moments, judged, timeout, fits=None):
        """A frame for each (moment, until) of the song, taken just after the moment: (from, to,
        image) each. A frame whose bounds `judged(from, to)` finds too loose to tell what it must
        show, or one taken while the page was not drawing, is passed over for the next one; when
        none comes before `until`, the moment's image is None.

        With `fits(from, to, image)`, a judged frame that does not fit gives way to a later one of
        the same moment: the picture of a page starved of the processor trails the song for a
        while and then catches up. When none fits before `until`, the last one judged is taken."""
        with self.taken:
            self.shots = []
            self.judged = judged
            self.fits = fits
            self.tried = None
            self.wanted = list(moments)
            assert self.taken.wait_for(lambda: not self.wanted, timeout), \
                f"no frames at {[moment for moment, _ in self.wanted]}"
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


def check_words_in_time(frames, lines, shots, name):
    """At each moment, the screen shows the line of that moment with exactly the words lit that
    the transcript says are sung by then, give or take the time the frame may have been taken.

    A frame is judged only when its bounds, less the time the picture may trail the song, lie
    within one line, and the page drew around then: one that may have been taken before a line
    came up (the first line included, before which nothing is on screen) gives way to the next
    frame. A machine so busy that a whole line goes by without one (the audio stalls for seconds
    and jumps on) leaves that moment unjudged, but never a whole song. A frame that shows fewer
    words lit than are due, or the line before, gives way to a later frame of the same line (a
    starved page's picture trails the song and catches up); a line through which it trailed is
    left unjudged like one without a frame. Words lit before their time fail at once."""
    def judged(before, after):
        return line_at(lines, before - DISPLAY_LAG) == line_at(lines, after)

    def fits(before, after, image):
        # Too few words lit, or the line before still up, is what a picture trailing the song
        # shows, so a later frame may still fit; words lit too early are no such thing.
        words = shown_words(image)
        n = line_at(lines, after)
        if len(words) != len(lines[n]["words"]):
            # Before the first line nothing is up but the small print under the lyrics.
            return n > 0 and len(words) != len(lines[n - 1]["words"])
        lit = sum(words)
        line = lines[n]
        return (lit >= lit_count(line, before - DISPLAY_LAG, 0.95)
                or lit > lit_count(line, after + 0.05, 0.7))

    seen = 0
    for n, (before, after, image) in enumerate(
            frames.at(moments(lines), judged, lines[-1]["end"] + 30, fits)):
        if image is None:
            print(f"{name}: no frame to judge between {before:.2f} and {after:.2f} s")
            continue
        subprocess.run(["convert", "ppm:-", str(shots / f"{name}-{n}.png")], input=_ppm(image),
                       check=True)
        words = shown_words(image)
        print(f"{name} at {before:.2f}..{after:.2f} s: {''.join('#' if w else '.' for w in words)}")
        if not fits(before, after, image):
            print(f"{name}: the picture trailed the song through its line")
            continue
        seen += 1
        line = lines[line_at(lines, after)]
        low = lit_count(line, before - DISPLAY_LAG, 0.95)
        high = lit_count(line, after + 0.05, 0.7)
        lit = sum(words)
        print(f"  ({low}..{high} of {len(line['words'])} words due)")
        assert len(words) == len(line["words"]), \
            f"{name}: {len(words)} words on screen at {before:.2f} s, not {len(line['words'])}"
        assert words == [True] * lit + [False] * (len(words) - lit), f"{name}: {words}"
        assert low <= lit <= high, f"{name}: {lit} words lit at {before:.2f}..{after:.2f} s"
    assert seen, f"{name}: the page never drew in time to be judged"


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
        check_words_in_time(frames, one.transcript["segments"], artifacts, "song-one")

        # At its end the results count down, then the next entry's stems are rendered two
        # semitones up (A to B), then slowed down, and the song plays for its longer length.
        wait_playing(run, window, phone, LENGTH / SHIFTED_TEMPO, "song-two", "the next song", 180)
        assert phone.queue == []
        for stem in ("instrumental", "vocals"):
            assert (base / "cache" / f"{two.hash}_{stem}_B_1.0.mp3").is_file()
            assert (base / "cache" / f"{two.hash}_{stem}_B_0.8.mp3").is_file()
        check_words_in_time(frames, scaled(two.transcript, SHIFTED_TEMPO), artifacts, "song-two")
    assert run.close(window) == 0
