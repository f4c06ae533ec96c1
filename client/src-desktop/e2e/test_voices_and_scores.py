"""An UltraStar song of three voices sung in the real desktop program, through the folder the user
chooses, by a singer whose microphone is a PulseAudio null sink, over the default background (a
shader, drawn here without a graphics card): the third voice's line, sung inside the other two
(and written with its notes out of order), is on screen with them while it is sung; the score
follows how the singer sings (the vocal stem is a steady 440 Hz tone: a 440 Hz singer sings every
note exactly, one at 466 Hz a semitone off, and a silent one nothing); and the score shown at the
end is the one stored in the singer's profile, read back through the commands. A frame of the
three lines is kept in the build's desktop-e2e folder."""

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from desktop import prepare_toolchain, wait_until
from test_singing import file_hash

REPO = Path(__file__).resolve().parents[3]
FIXTURE_MAKER = REPO / "client" / "e2e" / "voicesFixture.mjs"
TITLE = "Three Voices"
ALL_THREE = "Held note / Second line / Third voice"

# Every change of the lyrics rows shown, as the page draws them, and the page's frames that came
# more than 100 ms after the one before.
WATCH = """
window.__lyricsRows = [];
window.__slowFrames = 0;
let last = performance.now();
const step = () => {
  const now = performance.now();
  if (now - last > 100 && document.querySelector('.lyrics-current')) window.__slowFrames += 1;
  last = now;
  const rows = [...document.querySelectorAll('.lyrics-current, .lyrics-next')]
    .filter((box) => box.style.visibility !== 'hidden')
    .map((box) => box.querySelector('.lyrics-words').textContent);
  const state = rows.join(' / ');
  if (state && window.__lyricsRows.at(-1) !== state) window.__lyricsRows.push(state);
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
return true;
"""
ROWS_SO_FAR = "return window.__lyricsRows;"
SLOW_FRAMES = "return window.__slowFrames;"
RESULT_SCORE = "return document.querySelector('.result-score')?.textContent ?? null;"


def make_song(folder):
    """The song of three voices (client/e2e/voicesFixture.mjs, which the browser's test sings too)
    in `folder`; answers its text's path."""
    script = ("import { makeVoicesSong } from " + json.dumps(FIXTURE_MAKER.as_uri()) + ";"
              "process.stdout.write(makeVoicesSong(process.env.FOLDER));")
    made = subprocess.run(["node", "--input-type=module", "-e", script],
                          env=dict(os.environ, FOLDER=str(folder)), capture_output=True, text=True,
                          check=True)
    return Path(made.stdout)


def singer_profile(base):
    """A profile "Singer", active, with no scores yet."""
    (base / "profiles.json").write_text(json.dumps(
        {"active": "Singer", "profiles": ["Singer"], "scores": []}))


def stored_scores(page, song_hash):
    answer = page.invoke("dispatch_command", {"name": "load_profiles", "payload": {}})
    assert answer["ok"], answer
    return [(s["profile"], s["score"]) for s in answer["value"]["scores"]
            if s.get("song_hash", s.get("songHash")) == song_hash]


def sing(app, base, tmp_path, tone):
    """The song sung once to its end by a singer at `tone` Hz (None: silent), from the library
    chosen as a user does: (run, page, song hash)."""
    prepare_toolchain(base)
    music = tmp_path / "music"
    text = make_song(music / TITLE)
    singer_profile(base)
    run = app(pulse=True, tone=tone)
    window = run.window()
    page = run.page()
    run.choose_library_folder(page, music, TITLE)
    song_hash = file_hash(text)
    page.eval(WATCH)
    run.click_at(page, f'button[aria-label^="Play {TITLE}"]', window)
    page.wait_for_text("[ESC] Back", timeout=60)
    return run, window, page, song_hash


def test_three_voices_sung_exactly_show_together_and_store_the_score(app, base, tmp_path, artifacts):
    run, window, page, song_hash = sing(app, base, tmp_path, 440)
    # The three lines at once, while the third voice sings (4-7 s); the picture is taken while
    # the page still shows them, a moment after it drew them.
    shown = wait_until(lambda: (page.eval(ROWS_SO_FAR) or [None])[-1] == ALL_THREE, 30)
    time.sleep(0.3)
    shot = run.screenshot("three-voices", window)
    assert shown, f"{shot}: {page.eval(ROWS_SO_FAR)}"

    score = wait_until(lambda: page.eval(RESULT_SCORE), 60)
    assert score, page.text()
    rows = page.eval(ROWS_SO_FAR)
    # Each line came up in turn and the third voice left before the others.
    for state in ("Held note / Second line", ALL_THREE, "End"):
        assert state in rows, rows
    assert rows.index(ALL_THREE) < rows.index("End"), rows
    print(f"a singer on every note scored {score}; {page.eval(SLOW_FRAMES)} frames over 100 ms")
    assert int(score) >= 900, f"a singer on every note scored {score}"
    assert stored_scores(page, song_hash) == [("Singer", int(score))]
    assert run.close(window) == 0


@pytest.mark.parametrize("tone, low, high", [(466.16, 750, 900), (None, 0, 0)],
                         ids=["a semitone off", "silent"])
def test_the_score_follows_the_singer(app, base, tmp_path, tone, low, high):
    run, window, page, song_hash = sing(app, base, tmp_path, tone)
    if high == 0:
        # A single singer who scored nothing leaves the song at its end without a result, and
        # nothing is stored.
        assert wait_until(lambda: "[ESC] Back" not in page.text(), 60), page.text()
        time.sleep(1)
        assert page.eval(RESULT_SCORE) is None
        assert stored_scores(page, song_hash) == []
    else:
        score = wait_until(lambda: page.eval(RESULT_SCORE), 60)
        assert score, page.text()
        print(f"a singer at {tone} Hz scored {score}; {page.eval(SLOW_FRAMES)} frames over 100 ms")
        assert low <= int(score) <= high, f"a singer at {tone} Hz scored {score}"
        assert stored_scores(page, song_hash) == [("Singer", int(score))]
    assert run.close(window) == 0
