"""A newcomer's first hour in the real window, by keyboard where they would use it: the empty
library's buttons, the folder chooser, a scan with broken files that still ends, the failed
setup, and Latin text drawn in a Latin font."""

import json
import os
import sqlite3
import subprocess
import time

from desktop import FIXTURE_SONGS, make_fixture_songs, prepare_toolchain, wait_until
from test_singing import make_library

RING = "return document.querySelector('.nav-focus')?.textContent ?? null;"
FOCUSED_ROW = "return document.querySelector('[data-song-index].nav-focus')?.dataset.songIndex ?? null;"
PROGRESS = ("const p = document.querySelector('progress.thin-progress');"
            " return p ? [p.value, p.max] : null;")
TITLES = [song["title"] for song in FIXTURE_SONGS]


def empty_library(app, base, tmp_path):
    """The program started on an empty library, beside a folder of the fixture songs to choose:
    (run, window, page, folder)."""
    music = make_fixture_songs(tmp_path / "music")
    prepare_toolchain(base)
    run = app()
    window = run.window()
    page = run.page()
    page.wait_for_text("No library yet")
    return run, window, page, music


def ring_after(run, page, window, key):
    """Where the focus ring is after one key press."""
    before = page.eval(RING)
    run.key(key, window=window)
    wait_until(lambda: page.eval(RING) != before, 3)
    return page.eval(RING)


def make_broken_files(folder):
    """Five song files that cannot be read, one of each way a newcomer's folder has them."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "empty.mp3").write_bytes(b"")
    (folder / "No BPM").mkdir()
    (folder / "No BPM" / "song.txt").write_text("#TITLE:No BPM\n#ARTIST:Broken\n#MP3:song.mp3\n"
                                                ": 0 4 60 la\nE\n")
    subprocess.run(["cp", str(next(folder.parent.rglob("*.mp3"))), str(folder / "No BPM" / "song.mp3")],
                   check=True)
    (folder / "Missing Audio").mkdir()
    (folder / "Missing Audio" / "song.txt").write_text(
        "#TITLE:Missing Audio\n#ARTIST:Broken\n#MP3:gone.mp3\n#BPM:300\n: 0 4 60 la\nE\n")
    (folder / "Up And Out").mkdir()
    (folder / "Up And Out" / "song.txt").write_text(
        "#TITLE:Up And Out\n#ARTIST:Broken\n#MP3:../../outside.mp3\n#BPM:300\n: 0 4 60 la\nE\n")
    (folder / os.fsdecode(b"bad \xff name.mp3")).write_bytes(
        next(folder.parent.rglob("*.mp3")).read_bytes())


def test_a_newcomer_reaches_every_button_of_the_empty_library_by_keyboard(app, base, tmp_path):
    """From the empty library by keys alone to the song list, whose first Down shows the first
    row."""
    run, window, page, music = empty_library(app, base, tmp_path)

    # Tab walks the buttons from the first one; the arrows go back and forth along them.
    assert ring_after(run, page, window, "Tab") == "Connect Plex"
    tabs = [ring_after(run, page, window, "Tab") for _ in range(3)]
    assert tabs == ["Connect Navidrome", "Connect Jellyfin", "Select folder"], tabs
    lefts = [ring_after(run, page, window, "Left") for _ in range(3)]
    assert lefts == ["Connect Jellyfin", "Connect Navidrome", "Connect Plex"], lefts
    rights = [ring_after(run, page, window, "Right") for _ in range(3)]
    assert rights == ["Connect Navidrome", "Connect Jellyfin", "Select folder"], rights
    time.sleep(1)
    run.screenshot("empty-library-select-folder-focused", window)
    run.key("Return", window=window)
    run.probe.choose_folder(music)
    page.wait_for_text(*TITLES, timeout=60)

    # On the song list the first Down shows the first row, the next one moves on.
    run.key("Down", window=window)
    assert wait_until(lambda: page.eval(FOCUSED_ROW) == "0"), page.eval(FOCUSED_ROW)
    run.key("Down", window=window)
    assert wait_until(lambda: page.eval(FOCUSED_ROW) == "1"), page.eval(FOCUSED_ROW)
    time.sleep(1)  # the window's pixels follow the page a moment later
    run.screenshot("song-list-second-row", window)
    assert run.close(window) == 0


def test_the_folder_chooser_opens_at_home_and_takes_a_typed_path(app, base, tmp_path):
    run, window, page, music = empty_library(app, base, tmp_path)
    assert page.eval("const b = [...document.querySelectorAll('button')].find((e) =>"
                     " e.textContent.trim() === 'Select folder'); if (!b) return false;"
                     " b.dataset.e2e = 'select-folder'; return true;")
    run.click_at(page, "button[data-e2e='select-folder']", window)
    # Titled by what it chooses, in the home folder once it has read it.
    chooser = wait_until(lambda: (lambda c: c if c["ok"] and c["value"]["folder"] else None)(
        run.probe.request("chooser")), 20, 0.2) or run.probe.request("chooser")
    assert chooser["value"] == {"title": "Select folder", "folder": str(run.home)}, chooser
    dialog = wait_until(lambda: run.x("search", "--onlyvisible", "--name", "^Select folder$")
                        .stdout.split(), 10)
    assert dialog, "no chooser window"
    run.screenshot("folder-chooser", dialog[0])
    # A typed path, as a user types it into the chooser.
    run.x("windowactivate", "--sync", dialog[0])
    run.x("key", "ctrl+l")
    run.x("type", "--delay", "20", f"{music}/")
    run.x("key", "Return")
    if wait_until(lambda: run.probe.request("chooser")["ok"], 3):
        run.x("key", "Return")  # the first Return opened the folder; the second chooses it
    page.wait_for_text(*TITLES, timeout=60)
    assert run.close(window) == 0


def test_a_scan_with_broken_files_ends_and_logs_them(app, base, tmp_path):
    run, window, page, music = empty_library(app, base, tmp_path)
    make_broken_files(music / "broken")
    run.choose_library_folder(page, music, *TITLES)
    # The progress bar ends although five files fail, and the failures are findable.
    ended = wait_until(lambda: page.eval(PROGRESS) is None, 30, 0.5)
    shot = run.screenshot("library-after-broken-files", window)
    assert ended, f"{shot}: the progress stays at {page.eval(PROGRESS)}"
    log = run.log()
    assert log.count("Failed to process ") + log.count("[library] Skipping") == 5, log
    assert "[scanner] 5 of 9 song files could not be read" in log, log
    # A restart scans again: the failures are tried again and the progress ends again.
    assert run.close(window) == 0
    again = app()
    window = again.window()
    page = again.page()
    page.wait_for_text(TITLES[0], timeout=60)
    assert wait_until(lambda: page.eval(PROGRESS) is None, 30, 0.5), page.eval(PROGRESS)
    assert again.close(window) == 0


def test_a_scan_that_another_program_holds_up_says_so_until_the_next_scan(app, base, tmp_path):
    """Another program holds the library's write lock (a user's sqlite3) while the first scan
    stores its songs, longer than the library waits for it: the scan ends failed, and the library
    says why for as long as no scan runs, not only in a toast that goes. Once the lock is let go,
    choosing the folder again scans it whole and the failure is gone."""
    run, window, page, music = empty_library(app, base, tmp_path)
    failure = "The last library scan failed: could not store the songs found: database is locked"
    other = sqlite3.connect(base / "songs.db", isolation_level=None)
    other.execute("BEGIN IMMEDIATE")
    try:
        page.click("Select folder")
        run.probe.choose_folder(music)
        page.wait_for_text(failure, timeout=120)
        # Still there once the toast has gone, and no progress runs.
        assert wait_until(lambda: "Library scan failed" not in page.text(), 30), page.text()
        assert failure in page.text()
        assert page.eval(PROGRESS) is None
        run.screenshot("library-scan-failed", window)
    finally:
        other.execute("ROLLBACK")
        other.close()
    run.choose_library_folder(page, music, *TITLES)
    assert wait_until(lambda: failure not in page.text(), 30), page.text()
    assert run.close(window) == 0


FOCUSED = "return document.activeElement?.textContent ?? null;"


def escape_leaves_the_setup_shown(run, page, window, heading):
    """Escape neither closes the set-up dialog nor ends the program."""
    run.key("Escape", window=window)
    time.sleep(2)
    assert run.running(), f"Escape on {heading!r} ended the program: {run.read_stderr()}"
    page.wait_for_text(heading, timeout=5)


def test_the_failed_setup_moves_along_its_buttons_and_escape_stays(app, base):
    run = app()
    window = run.window()
    page = run.page()
    page.wait_for_text("Welcome to Quillborant!")
    escape_leaves_the_setup_shown(run, page, window, "Welcome to Quillborant!")
    run.key("Return", window=window)
    page.wait_for_text("Data Folder")
    page.click("Continue")
    page.wait_for_text("Something went wrong", timeout=120)
    assert wait_until(lambda: page.eval(FOCUSED) == "Continue to library")
    moves = []
    for key in ("Left", "Left", "Left", "Right"):
        run.key(key, window=window)
        wait_until(lambda: page.eval(FOCUSED) != (moves[-1] if moves else "Continue to library"), 3)
        moves.append(page.eval(FOCUSED))
    assert moves == ["Retry", "Exit", "Exit", "Retry"], moves
    time.sleep(1)
    run.screenshot("setup-failed-retry-focused", window)
    escape_leaves_the_setup_shown(run, page, window, "Something went wrong")
    # The program ends by the dialog's Exit button.
    assert wait_until(lambda: page.eval(FOCUSED) == "Retry")
    run.key("Left", window=window)
    assert wait_until(lambda: page.eval(FOCUSED) == "Exit"), page.eval(FOCUSED)
    run.key("Return", window=window)
    assert run.wait_exit() == 0


def test_escape_leaves_the_setup_opened_again_from_the_profile_menu(app, base):
    prepare_toolchain(base)
    run = app()
    window = run.window()
    page = run.page()
    page.wait_for_text("No library yet")
    run.click_at(page, ".profile-button", window)
    page.click("Re-run Setup", selector='[role="menuitem"]')
    page.wait_for_text("Welcome to Quillborant!")
    escape_leaves_the_setup_shown(run, page, window, "Welcome to Quillborant!")
    run.screenshot("setup-again-after-escape", window)
    assert run.close(window) == 0


# Per character, in em, in the page's own font under the page's language: its advance, and how
# high its ink reaches above the baseline.
GLYPHS = """
const context = document.createElement('canvas').getContext('2d');
const style = getComputedStyle(document.body);
context.font = `40px ${style.fontFamily}`;
const out = {};
for (const c of %s) {
  const m = context.measureText(c);
  out[c] = [m.width / 40, m.actualBoundingBoxAscent / 40];
}
return out;
"""


def test_latin_text_in_a_latin_font_and_chinese_in_the_cjk_font(app, base):
    prepare_toolchain(base)
    widths = {}
    for language in ("de", "zh-cn"):
        (base / "config.json").write_text(json.dumps({"language": language}))
        run = app()
        window = run.window()
        page = run.page()
        assert wait_until(lambda: page.eval("return document.documentElement.lang;") == language)
        run.screenshot(f"empty-library-{language}", window)
        widths[language] = page.eval(GLYPHS % json.dumps(["\u201e", "\u201c", "\u2026", "'", "\u6211"]))
        assert run.close(window) == 0
    de, zh = widths["de"], widths["zh-cn"]
    # German quotes and apostrophes are narrow and the ellipsis sits on the baseline, as a Latin
    # font draws them (a CJK font draws quotes a full em wide and the ellipsis centred) ...
    assert all(de[c][0] < 0.7 for c in "\u201e\u201c'") and de["\u2026"][1] < 0.25, widths
    # ... and the Chinese interface takes the CJK font's own, a full em wide.
    assert zh["\u201c"][0] > 0.9 and zh["\u6211"][0] > 0.9, widths


# Per row of the song list: whether the language badge lies inside its cell, and whether the
# artist's name fits its cell.
ROWS = """
return [...document.querySelectorAll('[data-song-index]')].map((row) => {
  const cell = row.querySelector('.col-song').getBoundingClientRect();
  const badge = row.querySelector('[aria-label^="Language"]')?.getBoundingClientRect();
  const artist = row.querySelector('.col-artist');
  return { badgeInside: !!badge && badge.left >= cell.left && badge.right <= cell.right + 0.5,
           artistFits: artist.scrollWidth <= artist.clientWidth };
});
"""


def test_the_song_list_beside_the_details_keeps_badges_and_artists(app, base, tmp_path):
    songs = make_library(base, tmp_path / "music")
    listing = json.loads((base / "songs.json").read_text())
    listing["processed"][0].update(title="Bohemian Rhapsody (Remastered 2011, Live at Wembley)",
                                   artist="Queen & David Bowie")
    (base / "songs.json").write_text(json.dumps(listing))
    prepare_toolchain(base)
    run = app()
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[1].title, "Bohemian Rhapsody")
    run.click_at(page, '[data-song-index="1"]', window)
    page.wait_for_text("Key & tempo")
    fits = wait_until(lambda: all(r["badgeInside"] and r["artistFits"] for r in page.eval(ROWS)), 5)
    time.sleep(1)  # the window's pixels follow the page a moment later
    shot = run.screenshot("song-list-beside-details", window)
    assert fits, f"{shot}: {page.eval(ROWS)}"
    assert run.close(window) == 0


HUD_SCORE = ("return document.querySelector('.hud-score .score-faint, .hud-score .score-bright')"
             "?.textContent ?? null;")
RESULT_SCORE = "return document.querySelector('.result-score')?.textContent ?? null;"
SKIPS_SHOWN = ("return [...document.querySelectorAll('.hud-skip')].filter((b) => !b.hidden &&"
               " b.getClientRects().length > 0).map((b) => b.textContent);")


def test_the_hud_keeps_its_score_while_paused_and_under_the_result(app, base, tmp_path):
    songs = make_library(base, tmp_path / "music")
    prepare_toolchain(base)
    run = app(pulse=True)
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title)
    run.click_at(page, f'button[aria-label^="Play {songs[0].title}"]', window)
    page.wait_for_text("[ESC] Back", timeout=60)
    # Paused once the singing has scored.
    assert wait_until(lambda: (page.eval(HUD_SCORE) or "0").isdigit()
                      and int(page.eval(HUD_SCORE)) > 0, 30), page.eval(HUD_SCORE)

    run.key("Escape", window=window)
    page.wait_for_text("Back to menu")
    time.sleep(1)
    paused = page.eval(HUD_SCORE)
    shot = run.screenshot("hud-paused", window)
    assert paused not in (None, "--"), f"{shot}: the paused HUD shows {paused}"
    run.key("Return", window=window)  # Continue, the pause screen's focused button

    assert wait_until(lambda: page.eval(RESULT_SCORE), 60), page.text()
    time.sleep(1)
    shot = run.screenshot("result-over-hud", window)
    assert page.eval(HUD_SCORE) == page.eval(RESULT_SCORE), (shot, page.eval(HUD_SCORE))
    assert page.eval(SKIPS_SHOWN) == [], shot
    assert run.close(window) == 0
