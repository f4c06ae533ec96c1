"""An UltraStar duet in the real desktop program, through the folder the user chooses: one voice
holds a note for seven seconds while the other sings two short lines inside it, the second one
ending a second before the held note and four seconds before the next line. Every line being sung
is on screen while it is sung, the lines change only forward, and the song plays on past the held
note to its end. Frames of the lyrics at the inner line and after it are kept in the build's
desktop-e2e folder; each is judged by the lines the page drew for its song time, which must be
the lines due then, and by its picture, which must show two lines, the larger on top."""

import subprocess

import numpy as np
import pytest

from desktop import prepare_toolchain, wait_until
from test_singing import (FRAME_SLACK, _ppm, file_hash, queue_from_phone, runs, still_background,
                          wait_playing, watching)

LENGTH = 18.0
# BPM 300 and a gap of 1000 ms: beat b is sung at 1 + b / 20 seconds.
DUET = """#TITLE:Held Note Duet
#ARTIST:espeak-ng
#MP3:duet.mp3
#VOCALS:duet [VOC].mp3
#INSTRUMENTAL:duet [INSTR].mp3
#BPM:300
#GAP:1000
P1
: 40 16 5 Hold
: 56 124 7  on
- 200
: 240 20 5 After
: 260 20 5  all
P2
: 60 15 9 short
: 75 15 9  line
- 100
: 130 10 9 in
: 140 10 9 ner
: 150 10 9  voice
E
"""
# The voices' lines in seconds: the held note 3-10 s, the other voice 4-5.5 s and 7.5-9 s inside
# it, and the next line 13-15 s.
HELD, SHORT, INNER, AFTER = "Hold on", "short line", "inner voice", "After all"

# What the two places of the screen show, in the order the song brings it: the upper line and the
# lower one, "-" where nothing shows.
STATES = [
    "- / -",
    f"{HELD} / {SHORT}",
    f"{HELD} / {INNER}",
    f"{HELD} / {AFTER}",
    f"{AFTER} / -",
    "- / -",
]

# Every change of what the lyrics show, as the page draws it, one entry per change: the song's
# positions at the display frame before the one that first found it in the page and at that one
# (the change came up in between: the finding runs before the lyrics are drawn in a frame, and a
# busy page's frames can be seconds apart), and the widths its two lines' text is laid out at, in
# pixels. Positions are 0 before the song plays.
WATCH = """
window.__lyricsStates = [];
window.__lyricsChanges = [];
let previous = 0;
const read = (cls) => {
  const box = document.querySelector('.' + cls);
  return box && box.style.visibility === 'visible' ? box.querySelector('.lyrics-words').textContent : '-';
};
const width = (cls) => {
  const words = document.querySelector('.' + cls + ' .lyrics-words');
  if (!words) return 0;
  const range = document.createRange();
  range.selectNodeContents(words);
  return range.getBoundingClientRect().width;
};
const step = () => {
  const position = window.__songPosition ? window.__songPosition() : 0;
  if (document.querySelector('[data-testid=lyrics]')) {
    const state = read('lyrics-current') + ' / ' + read('lyrics-next');
    if (window.__lyricsStates.at(-1) !== state) {
      window.__lyricsStates.push(state);
      window.__lyricsChanges.push([previous, position, state,
                                   [width('lyrics-current'), width('lyrics-next')]]);
    }
  }
  previous = position;
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
return true;
"""
STATES_SO_FAR = "return window.__lyricsStates;"
CHANGES_SO_FAR = "return window.__lyricsChanges;"


def shown_at(changes, at):
    """What the lyrics may have shown in the frame drawn for song time `at`: every state that
    may have come up by then and was not surely replaced by the next one."""
    return [state for k, (came_from, _, state, _) in enumerate(changes)
            if came_from <= at and (k + 1 == len(changes) or changes[k + 1][1] > at)]


def laid_out(changes, state):
    """The widths of the two lines' text when the page showed `state`."""
    return next(widths for _, _, shown, widths in changes if shown == state)


def ink_width(image, band):
    """How wide the text of a band of the frame is drawn, in pixels."""
    width = image.shape[1]
    lower = image[band[0]:band[-1] + 1, width // 10: width - width // 10].astype(int).min(axis=2)
    columns = np.nonzero((lower >= 80).sum(axis=0) >= 1)[0]
    return int(columns[-1] - columns[0] + 1) if len(columns) else 0


# How far a line's drawn ink may be off the width its text is laid out at: the glyphs' edges.
INK_SLACK = 8


def make_duet(folder):
    folder.mkdir(parents=True)
    (folder / "duet.txt").write_text(DUET)
    parts = {"duet [INSTR].mp3": "sine 110 sine 165 gain -18", "duet [VOC].mp3": "sine 440 gain -24"}
    for name, synth in parts.items():
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", str(folder / f"{name}.wav"), "synth",
                        str(LENGTH), *synth.split()], check=True)
    subprocess.run(["sox", "-m", str(folder / "duet [INSTR].mp3.wav"),
                    str(folder / "duet [VOC].mp3.wav"), str(folder / "duet.wav")], check=True)
    for name in (*parts, "duet.mp3"):
        source = folder / (f"{name}.wav" if name in parts else "duet.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(source), "-c:a", "libmp3lame",
                        "-q:a", "4", str(folder / name)], check=True)
        source.unlink()


def text_bands(image):
    """The bands of lyrics text in a frame of the window's lower half, tallest first: the current
    line is set larger than the line under it. Text is what is light in every channel over the
    dark boxes and background, the faint preview of a line to come included."""
    width = image.shape[1]
    lower = image[:, width // 10: width - width // 10].astype(int).min(axis=2)
    rows = np.nonzero((lower >= 80).sum(axis=1) >= 2)[0]
    return sorted((band for band in runs(rows, 6) if len(band) >= 6), key=len, reverse=True)


def test_a_duet_shows_every_voice_through_a_held_note(app, base, tmp_path, artifacts):
    prepare_toolchain(base)
    music = tmp_path / "music"
    make_duet(music / "Held Note Duet")
    still_background(base)

    run = app(pulse=True)
    window = run.window()
    page = run.page()
    run.choose_library_folder(page, music, "Held Note Duet")
    hash_ = file_hash(music / "Held Note Duet" / "duet.txt")
    [duet] = page.invoke("dispatch_command", {"name": "load_songs_by_hashes",
                                             "payload": {"fileHashes": [hash_]}})["value"]
    assert duet["usdx"] is not None and duet["is_analyzed"], duet

    page.eval(WATCH)
    with watching(run, base, window) as (phone, clock, frames):
        queue_from_phone(phone, duet["file_hash"])
        wait_playing(run, window, phone, LENGTH, "duet", "the duet")

        # The other voice's second line, sung inside the held note (on screen 7.35-9.5 s), and the
        # time after it, while the held note and its bridge to the next line last (9.5-12.85 s):
        # two lines of text, the larger on top.
        windows = ((7.35, 9.5), (9.5, 12.85))

        def judged(before, after):
            return any(start <= before - FRAME_SLACK and after <= end for start, end in windows)

        try:
            shots = frames.at([(8.2, 9.5), (11.0, 12.85)], judged, 30, LENGTH)
        except AssertionError as missing:
            run.screenshot("duet-stopped", window, painted=False)
            pytest.fail(f"the song stopped before the held note ended ({missing}): {phone.story()}")
        print(f"duet: {frames.story()}")
        changes = page.eval(CHANGES_SO_FAR)
        due = (f"{HELD} / {INNER}", f"{HELD} / {AFTER}")
        judged_frames = 0
        for (before, after, image), name, state in zip(
                shots, ("duet-inner-line", "duet-after-inner-line"), due):
            if image is None:
                print(f"{name}: no frame could be judged")
                continue
            subprocess.run(["convert", "ppm:-", str(artifacts / f"{name}.png")],
                           input=_ppm(image), check=True)
            # The lines the page drew for the frame's song time are the lines due. A frame the
            # page's record places at a change (its first frame after seconds without one) can
            # show either side of it and is passed over.
            drawn = shown_at(changes, before)
            if len(drawn) > 1:
                print(f"{name}: at {before:.2f} s the page drew {drawn}: a change, passed over")
                continue
            judged_frames += 1
            assert drawn == [state], \
                f"{name}: at {before:.2f} s the page drew {drawn}, not {state!r}: {changes}"
            bands = text_bands(image)
            assert len(bands) >= 2, f"{name}: {len(bands)} lines of text at {before:.2f} s"
            upper_band, lower_band = sorted(bands[:2], key=lambda band: band[0])
            assert len(upper_band) > len(lower_band), f"{name}: the larger line is not on top"
            # And the picture shows those lines: each drawn as wide as its text is laid out, which
            # the other voice's lines before and after are not.
            drawn_widths = [ink_width(image, band) for band in (upper_band, lower_band)]
            expected = laid_out(changes, state)
            print(f"{name}: lines drawn {drawn_widths} px wide, laid out {expected}")
            assert all(abs(d - e) <= INK_SLACK for d, e in zip(drawn_widths, expected)), \
                f"{name}: the lines are drawn {drawn_widths} px wide, {state!r} is {expected}"
        # A frame that could not be placed inside its moment (a page starved of the processor)
        # is passed over; at least one is judged.
        assert judged_frames, f"no frame could be placed inside the held note: {phone.story()}"

        # Past the held note to the end: the screen stays, the song plays on.
        assert wait_until(lambda: clock.now() >= 16.0, 30), phone.story()
        assert wait_until(lambda: page.eval(STATES_SO_FAR) == STATES, 10), page.eval(STATES_SO_FAR)
        # The screen was never taken down on the way: the phones never heard that nothing plays.
        with phone.changed:
            published = [payload for _, kind, payload in phone.history
                         if kind == "playback-progress-changed"]
        started = next(i for i, p in enumerate(published) if p["active"] and p["playing"])
        assert all(p["active"] for p in published[started:]), phone.story()
    assert run.close(window) == 0
