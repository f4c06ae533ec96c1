"""A new user's first steps in the real program: the phone remote's QR code as the window shows it,
and a library of Chinese songs in the Chinese interface."""

import json
import re
import subprocess
import time

import numpy as np

from desktop import (ARTIFACTS, FIXTURE_SONGS, make_fixture_songs, pixels, prepare_toolchain, qr_codes,
                     wait_until)
from test_desktop_app import LAN_ADDRESS, post_remote, remote_token
from test_singing import (LONG_LENGTH, make_library, playing, runs, shown_words, still_background,
                          wait_playing, watching)

QR_BUTTON = 'button[aria-label="Show phone remote QR code"]'
HOVER_CARD_OPEN = "return [...document.querySelectorAll('.hover-card')].some((e) => e.getClientRects().length > 0);"


def test_the_pairing_qr_code_shows_and_reads_as_the_pairing_link(app, base):
    prepare_toolchain(base)
    run = app()
    window = run.window()
    page = run.page()
    run.wait_for_log("remote control listening address=0.0.0.0:64449")
    link = f"http://{LAN_ADDRESS}:64449/q?t={remote_token(base)}"

    # Hovering the sidebar's button shows the card with the code.
    run.hover(page, QR_BUTTON, window)
    page.wait_for_text("Scan with your phone")
    shot = run.screenshot("pairing-hover-card", window)
    assert wait_until(lambda: qr_codes(run.screenshot("pairing-hover-card", window)) == [link],
                      10), f"no readable code in {shot}"

    # A click opens the larger dialog.
    run.click_at(page, QR_BUTTON, window)
    assert wait_until(lambda: page.eval("return !!document.querySelector('[role=dialog]');"))
    # The card does not stay open over the dialog.
    assert wait_until(lambda: page.eval(HOVER_CARD_OPEN) is False, 5), "the card stayed open"
    shot = run.screenshot("pairing-dialog", window)
    assert wait_until(lambda: qr_codes(run.screenshot("pairing-dialog", window)) == [link],
                      10), f"no readable code in {shot}"
    assert run.close(window) == 0


CHINESE_SONGS = [
    {"file": "林俊杰/我爱唱歌.mp3", "title": "我爱唱歌", "artist": "林俊杰", "tone": 440},
    {"file": "邓丽君/月亮代表我的心.mp3", "title": "月亮代表我的心", "artist": "邓丽君", "tone": 523},
    {"file": "邓丽君/甜蜜蜜.mp3", "title": "甜蜜蜜", "artist": "邓丽君", "tone": 587},
]

# Where each character of the song titles is drawn: [character, left, top, width, height].
TITLE_GLYPHS = """
const out = [];
for (const title of document.querySelectorAll('[data-song-index] .song-title')) {
  const walker = document.createTreeWalker(title, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.length; i++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      out.push([node.data[i], r.left, r.top, r.width, r.height]);
    }
  }
}
return out;
"""

# A font set without the CJK fonts, as a machine without them has: the same screen for comparison.
NO_CJK_FONTS = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include>/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>*CJK*</glob></rejectfont></selectfont>
</fontconfig>
"""


def box_glyph(ink):
    """Whether a character's ink is a missing-glyph box: its outline closes a rectangle."""
    rows = np.nonzero(ink.any(axis=1))[0]
    columns = np.nonzero(ink.any(axis=0))[0]
    if len(rows) < 4 or len(columns) < 4:
        return False
    box = ink[rows[0]:rows[-1] + 1, columns[0]:columns[-1] + 1]
    edges = (box[0, :], box[-1, :], box[:, 0], box[:, -1])
    return all(edge.mean() >= 0.8 for edge in edges)


def title_glyphs(run, page, window, name, songs):
    """The screenshot of the library and, per title character, its ink (bright pixels)."""
    titles = [song["title"] for song in songs]
    page.wait_for_text(*titles, timeout=60)
    expected = sum(len(t) for t in titles)
    assert wait_until(lambda: len(page.eval(TITLE_GLYPHS)) == expected, 30)
    places = page.eval(TITLE_GLYPHS)

    def painted():
        shot = run.screenshot(name, window)
        image = pixels(shot).max(axis=2)
        glyphs = []
        for char, left, top, width, height in places:
            crop = image[round(top):round(top + height), round(left):round(left + width)]
            glyphs.append((char, crop >= 128))
        # Every character has ink once the list is on screen.
        return (shot, glyphs) if all(ink.sum() > 20 for _, ink in glyphs) else None
    drawn = wait_until(painted, 20, 0.5)
    assert drawn, f"the titles were never drawn: {run.screenshot(name, window)}"
    return drawn


def test_a_chinese_library_shows_its_titles_in_chinese_glyphs(app, base, tmp_path, display):
    music = make_fixture_songs(tmp_path / "music", CHINESE_SONGS)
    prepare_toolchain(base)
    (base / "config.json").write_text(json.dumps({"language": "zh-cn"}))

    run = app()
    window = run.window()
    page = run.page()
    page.click("选择文件夹")
    run.probe.choose_folder(music)
    shot, glyphs = title_glyphs(run, page, window, "library-chinese", CHINESE_SONGS)
    assert run.close(window) == 0
    boxes = [char for char, ink in glyphs if box_glyph(ink)]
    assert boxes == [], f"{shot}: missing glyphs for {boxes}"

    # Without the CJK fonts the same screen shows every title character as a box, which the check
    # above would have caught.
    fonts = tmp_path / "no-cjk-fonts.conf"
    fonts.write_text(NO_CJK_FONTS)
    bare = app(env={"FONTCONFIG_FILE": str(fonts)})
    window = bare.window()
    bare_shot, bare_glyphs = title_glyphs(bare, bare.page(), window, "library-chinese-no-font",
                                          CHINESE_SONGS)
    assert bare.close(window) == 0
    assert all(box_glyph(ink) for _, ink in bare_glyphs), f"{bare_shot}: not all boxes"


# An UltraStar duet of our own, written the way song files are: syllables as notes, words marked
# by a blank before a syllable ("Won", "der", "ful", " mor", "ning") or after one ("Ev", "e",
# "ry", "bo", "dy ", ...), the two voices one after the other, each after its "P" marker. At
# 300 BPM a beat is 0.05 s; the song starts at 1 s. Voice 2's "Hel lo my friend" (4.0-8.5 s) is
# still sung when voice 1's long line (6.0-11.0 s) begins.
DUET = """#TITLE:Wonderful Morning
#ARTIST:Fixture Singers
#LANGUAGE:English
#MP3:Wonderful Morning.mp3
#BPM:300
#GAP:1000
P1
: 0 8 60 Won
: 8 8 62 der
: 16 8 64 ful
: 24 16 65  mor
: 40 16 64 ning
- 60
: 100 6 60 Ev
: 106 6 62 e
: 112 6 64 ry
: 118 6 65 bo
: 124 6 64 dy 
: 130 10 62 sing 
: 140 10 60 this 
: 150 8 62 beau
: 158 8 64 ti
: 166 8 65 ful 
* 174 26 67 song
P2
: 60 15 67  Hel
: 75 15 65 lo
: 90 20 64  my
: 110 40 62  friend
- 200
: 240 15 60  to
: 255 15 62 ge
: 270 15 64 ther
: 285 15 65  now
E
"""
SOLO = """#TITLE:Fixture Solo
#ARTIST:Fixture Singers
#MP3:solo.mp3
#BPM:300
#GAP:500
: 0 20 60 La
: 20 20 62  la
: 40 20 64  la
E
"""
SYLLABLE_LINE = "Everybody sing this beautiful song"

# The current line and the next as drawn, with how far each word of the next is lit.
LYRICS = """
const text = (sel) => document.querySelector(sel)?.textContent ?? null;
const lit = [...document.querySelectorAll('.lyrics-next .lyrics-word')].map((e) => Number(e.style.opacity));
return { current: text('.lyrics-current .lyrics-words'), next: text('.lyrics-next .lyrics-words'), nextLit: lit };
"""


def make_ultrastar_song(folder, name, text, seconds):
    """An UltraStar song's folder in `folder`: its text and a sine tone as its audio."""
    song = folder / f"Fixture Singers - {name}"
    song.mkdir(parents=True)
    (song / f"{name}.txt").write_text(text)
    audio = re.search(r"^#MP3:(.*)$", text, re.M).group(1)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=330:duration={seconds}", "-codec:a", "libmp3lame",
                    "-b:a", "64k", str(song / audio)], check=True)


def make_ultrastar_songs(folder):
    """The duet and a solo song with their audio, and a tagged MP3 that needs analysis."""
    for name, text, seconds in (("Wonderful Morning", DUET, 17), ("Fixture Solo", SOLO, 4)):
        make_ultrastar_song(folder, name, text, seconds)
    return make_fixture_songs(folder, FIXTURE_SONGS[:1])


def test_a_new_user_past_a_failed_setup_sings_an_ultrastar_duet(app, base, tmp_path):
    """A fresh home folder on a machine without network: the setup fails, the user goes on to
    the library, picks a folder of UltraStar songs and sings the duet."""
    music = make_ultrastar_songs(tmp_path / "music")
    # The only thing in the home folder: a flat picture as the singing screen's background.
    still_background(base, "xc:#202028", "1280x720")
    run = app(pulse=True)
    window = run.window()
    page = run.page()

    # The welcome screen starts with the focus on Continue: Enter goes on to the folder choice.
    page.wait_for_text("Welcome to Quillborant!")
    focused = "return document.activeElement?.textContent ?? null;"
    assert wait_until(lambda: page.eval(focused) == "Continue"), page.eval(focused)
    run.screenshot("setup-welcome", window)
    run.key("Return", window=window)
    page.wait_for_text("Data Folder")
    page.click("Continue")

    # Without network the download fails: the failure is logged with its cause, and the dialog
    # offers a way forward.
    page.wait_for_text("Something went wrong", timeout=120)
    run.wait_for_log("[setup] Setup failed: Could not download")
    footer = "return [...document.querySelectorAll('.dialog-footer button')].map((b) => b.textContent);"
    assert page.eval(footer) == ["Exit", "Retry", "Continue to library"]
    assert wait_until(lambda: page.eval(focused) == "Continue to library")
    run.screenshot("setup-failed", window)
    run.key("Return", window=window)
    assert wait_until(lambda: page.eval("return !document.querySelector('[role=dialog]');"))

    # The library of UltraStar songs, which need no analysis.
    run.choose_library_folder(page, music, "Wonderful Morning", "Fixture Solo", "Bohemian Fixture")

    # A song that needs analysis says that the tools are missing and offers the setup.
    run.click_at(page, 'button[aria-label^="Analyze Bohemian Fixture"]', window)
    page.wait_for_text("The analysis tools are not installed. Run the setup to install them.")
    time.sleep(1)  # the toast slides in
    run.screenshot("analysis-without-tools", window)
    page.click("Run setup")
    page.wait_for_text("Welcome to Quillborant!")
    page.click("Continue")
    page.click("Continue")
    page.wait_for_text("Continue to library", timeout=120)
    page.click("Continue to library")
    assert wait_until(lambda: page.eval("return !document.querySelector('[role=dialog]');"))

    # Sing the duet. Its progress is followed as a phone follows it, and the screen is grabbed as
    # it plays, each frame kept only where the page was drawing promptly.
    with watching(run, base, window) as (phone, _, frames):
        run.click_at(page, 'button[aria-label^="Play Wonderful Morning"]', window)
        wait_playing(run, window, phone, 17, "duet-first-use", "the duet")
        # The screen is judged by what it shows, not by a song time: on a busy machine the page's
        # audio stalls and catches up and its drawing trails, so that a frame taken "at 6.8 s"
        # can still show the first line. From about 6 s voice 2 sings "Hello my friend" while
        # voice 1's long line has begun; from 8.5 s to 11 s voice 1's line of eleven syllables
        # is sung alone.
        frame_showing(frames, both_voices, "duet-both-voices", phone)
        frame_showing(frames, syllable_line, "syllable-line", phone)
        # The phones learn what is being sung.
        titles = [payload.get("songTitle") for _, kind, payload in phone.history
                  if kind == "playback-options-changed"]
        assert "Wonderful Morning" in titles, phone.story()
    assert page.eval(LYRICS)["current"] == SYLLABLE_LINE
    assert run.close(window) == 0


def test_an_ultrastar_song_behind_a_link_plays_from_the_disk_it_lies_on(app, base, tmp_path):
    """A music folder that links to a folder on another disk: the scan follows the link, and the
    UltraStar song found there plays from its own files, which lie outside the music folder."""
    elsewhere = tmp_path / "other-disk"
    make_ultrastar_song(elsewhere, "Fixture Solo", SOLO, 4)
    music = tmp_path / "music"
    music.mkdir()
    (music / "linked").symlink_to(elsewhere, target_is_directory=True)
    prepare_toolchain(base)
    run = app(pulse=True)
    window = run.window()
    page = run.page()
    run.choose_library_folder(page, music, "Fixture Solo")
    with watching(run, base, window, frames=False) as (phone, _, _):
        run.click_at(page, 'button[aria-label^="Play Fixture Solo"]', window)
        wait_playing(run, window, phone, 4, "linked-ultrastar", "the song behind the link")
    assert run.close(window) == 0


def frame_showing(frames, holds, name, phone, timeout=40):
    """Waits for a grabbed frame whose lyrics lines (as lyric_lines reads them) show what `holds`
    checks, and saves it under `name`; fails with the last frame seen and what the phone heard."""
    deadline = time.monotonic() + timeout
    seen = None
    while (left := deadline - time.monotonic()) > 0:
        # Any frame that arrives from now on: each call waits for the next one.
        try:
            (_, _, image), = frames.at([(0.0, float("inf"))], lambda _before, _now: True, left)
        except AssertionError:
            break
        seen = (image, lyric_lines(image))
        if seen[1] and holds(seen[1]):
            save_png(image, name)
            return
    assert seen is not None, f"no frames for {name}"
    save_png(seen[0], name)
    assert False, f"{name} never shown; last frame {seen[1]}\n{phone.story()}"


def both_voices(lines):
    """Both voices are drawn: under the current line, voice 1's line, lit as it is sung (only a
    sung word is drawn in full white)."""
    (current, _), *others = lines
    return len(current) == 3 and len(others) == 1 and others[0][1] > 0.05


def syllable_line(lines):
    """The syllables show as the line's five words, with the first ones lit."""
    (current, _), *_ = lines
    return len(current) == 5 and current[0] and not current[-1]


def save_png(image, name):
    height, width, _ = image.shape
    ppm = f"P6 {width} {height} 255\n".encode() + image.tobytes()
    subprocess.run(["convert", "ppm:-", str(ARTIFACTS / f"{name}.png")], input=ppm, check=True)


def lyric_lines(image):
    """The lyrics lines drawn in a frame of the window's lower half, from the largest text down:
    for each, whether each of its words is lit (as shown_words reads them) and the share of its
    text drawn in full white."""
    width = image.shape[1]
    lower = image[:, width // 10: width - width // 10].astype(int).min(axis=2)
    rows = np.nonzero((lower >= 120).sum(axis=1) >= 2)[0]
    lines = []
    for band in sorted(runs(rows, 3), key=len, reverse=True):
        if len(band) < 8:  # the small print under the lyrics
            continue
        only = np.zeros_like(image)
        only[band[0]:band[-1] + 1] = image[band[0]:band[-1] + 1]
        text = lower[band[0]:band[-1] + 1]
        lines.append((shown_words(only), float((text >= 240).sum() / max(1, (text >= 120).sum()))))
    return lines


def test_a_phone_lineup_that_breaks_a_rule_is_refused_with_its_reason(app, base):
    prepare_toolchain(base)
    run = app()
    window = run.window()
    page = run.page()
    run.wait_for_log("remote control listening address=0.0.0.0:64449")
    page.wait_for_text("No library yet")
    players = [{"id": "player-1", "profile": None, "microphoneId": m, "color": "rose"}
               for m in ("phone-a", "phone-b")]
    assert post_remote("request_queue_playback", {"players": players}, remote_token(base)) is None
    page.wait_for_text("Could not read that request from the phone. Try again from its queue page.",
                       "Queue playback player IDs must be unique")
    time.sleep(1)  # the toast slides in
    run.screenshot("phone-lineup-refused", window)
    assert run.close(window) == 0


FOCUSED_ROW = "return document.querySelector('[data-song-index].nav-focus')?.dataset.songIndex ?? null;"


def test_the_first_arrow_key_shows_the_focus_and_the_next_moves_it(app, base, tmp_path):
    """At start the first arrow key press shows the focus ring on the first row, the next one
    moves it; after a song the ring is where it was."""
    # A song that is still playing when Escape comes, however slow the machine.
    songs = make_library(base, tmp_path / "music", LONG_LENGTH)
    prepare_toolchain(base)
    run = app(pulse=True)
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title, songs[1].title)
    assert page.eval(FOCUSED_ROW) is None
    run.key("Down", window=window)
    assert wait_until(lambda: page.eval(FOCUSED_ROW) == "0"), page.eval(FOCUSED_ROW)
    run.key("Down", window=window)
    assert wait_until(lambda: page.eval(FOCUSED_ROW) == "1"), page.eval(FOCUSED_ROW)
    run.screenshot("arrow-focus", window)

    # A song from the mouse; Escape pauses it and the pause screen's first button leaves.
    run.click_at(page, f'button[aria-label^="Play {songs[0].title}"]', window)
    assert wait_until(lambda: page.eval("return location.pathname;") == "/playback", 30)
    page.wait_for_text("[ESC] Back", timeout=60)
    run.key("Escape", window=window)
    page.wait_for_text("Back to menu")
    run.key("Left", "Return", window=window)
    # Back in the library (the song's title alone does not say so: the singing screen shows it
    # too), whose list shows the ring where it was.
    assert wait_until(lambda: page.eval(FOCUSED_ROW) == "1", 30), page.eval(FOCUSED_ROW)
    run.key("Up", window=window)
    assert wait_until(lambda: page.eval(FOCUSED_ROW) == "0"), page.eval(FOCUSED_ROW)
    assert run.close(window) == 0


HUD_TIME = "return document.querySelector('.transport-time')?.textContent ?? null;"


def test_playing_a_song_again_starts_it_from_the_beginning(app, base, tmp_path):
    """In the playback window, the same song asked for again starts again: its new run does not
    go on with (or show) the progress of the run before."""
    # A song whose first run is still playing when it is asked for again, however slow the machine.
    songs = make_library(base, tmp_path / "music", LONG_LENGTH)
    prepare_toolchain(base)
    (base / "config.json").write_text(json.dumps({"playback_mode": "session"}))
    run = app(pulse=True)
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title)
    play = f'button[aria-label^="Play {songs[0].title}"]'
    with watching(run, base, window, frames=False) as (phone, _, _):
        run.click_at(page, play, window)
        assert phone.wait(lambda p: playing(LONG_LENGTH)(p) and p.position() > 4, 60), phone.story()
        first_run = len(phone.history)
        # Back to the library window, over which the playback window opened, and Play again.
        run.x("windowactivate", "--sync", window)
        run.click_at(page, play, window)
        # The phones hear the new run from its start, and nothing of the old one after that.
        assert phone.wait(lambda p: playing(LONG_LENGTH)(p) and p.position() < 2, 20), phone.story()
        restarted = len(phone.history)
        # The playback window shows the new run's time, not the old one's.
        shown = run.page("playback").eval(HUD_TIME)
        run.screenshot("replay-from-the-start", run.window("playback"))
        assert re.fullmatch(r"0:0[0-2] / 2:(29|30|31)", shown), shown
        assert phone.wait(lambda p: p.position() > 3, 20), phone.story()
        later = [payload["positionMs"] for _, kind, payload in phone.history[restarted:]
                 if kind == "playback-progress-changed"]
        assert later == sorted(later), phone.story()
        assert first_run < restarted
    assert run.close(window) == 0
