"""Backgrounds in the real program: the user adds a picture, a video and a shader of their own in
the settings' background manager (through the system's file dialog), makes one of them the
default, and sings a fixture song over each kind of background in turn, switched from a phone:
a built-in shader, the pitch guide with its note lane, the stock videos (from the cache: the
stock-video service is out of reach here), and the three custom ones. Screenshots of the singing
screen are kept in the build's desktop-e2e folder."""

import json
import subprocess

import numpy as np
import pytest

from desktop import pixels, prepare_toolchain, wait_until
from test_desktop_app import remote_token
from test_singing import LENGTH, Phone, make_library, playing

SHADER = "void main() {\n  vec3 col = vec3(0.05, 0.35 + 0.25 * sin(uTime * 2.0), 0.25 + 0.5 * vUv.x);\n" \
         "  gl_FragColor = vec4(linearToSRGB(col), 1.0);\n}\n"

# The reference notes' colour in the pitch guide's lane, (0.5, 0.72, 1) × 255.
NOTE_RGB = np.array([128, 184, 255])


def make_assets(folder):
    folder.mkdir(parents=True)
    picture = folder / "Sunrise Hills.png"
    subprocess.run(["convert", "-size", "640x360", "gradient:#ff7a18-#1e3c72", "-fill", "#ffd24a",
                    "-draw", "circle 320,260 320,200", str(picture)], check=True)
    video = folder / "Ocean Loop.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=640x360:rate=25:duration=4", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", "-movflags", "+faststart", str(video)], check=True)
    shader = folder / "Green Glow.frag"
    shader.write_text(SHADER)
    return {"image": picture, "video": video, "shader": shader}


def cache_stock_videos(base):
    """Two cached videos of each flavour, as the setup's prefetch and the workers leave them."""
    for flavour in ("nature", "underwater", "space", "city", "countryside"):
        folder = base / "videos" / flavour
        folder.mkdir(parents=True)
        for n, colour in ((1, "seagreen"), (2, "steelblue")):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"color=c={colour}:size=640x360:rate=25:duration=3", "-f", "lavfi",
                            "-i", "testsrc2=size=160x90:rate=25:duration=3", "-filter_complex",
                            "[0][1]overlay=240:135", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            str(folder / f"{n}.mp4")], check=True)


def add_in_manager(run, page, window, path):
    """Adds a file through the manager's add view and the system's file dialog."""
    page.click("Add background")
    page.click("Choose file")
    run.probe.choose_file(path)
    stem = path.stem
    assert wait_until(lambda: page.eval(
        "return document.querySelector('input[placeholder=\"My background\"]')?.value;") == stem, 10)
    page.eval("const b = [...document.querySelectorAll('[role=dialog] button')]"
              ".filter((e) => e.textContent.trim() === 'Add background').at(-1); b.click();"
              " return true;")
    page.wait_for_text("Background added")
    page.wait_for_text(stem)


def go_to(page, path):
    """The page's own navigation, as the menu's links do it."""
    page.eval(f"history.pushState(null, '', {json.dumps(path)});"
              " dispatchEvent(new PopStateEvent('popstate')); return true;")


def drawn(image):
    """The middle band of the window, away from the lyrics and the bar: its spread of colour."""
    height = image.shape[0]
    band = image[height // 8: height // 2].astype(float)
    return float(band.std())


def switch_theme(phone, key):
    """The phone's theme control, once the singing screen takes controls."""
    def sent():
        try:
            phone.command("request_playback_control", {"type": "select-theme", "key": key})
            return True
        except Exception:  # refused between songs
            return None
    assert wait_until(sent, 60, 0.5), f"the theme {key} was never taken"


FRAMES = ("return await new Promise((resolve) => { let n = 30;"
          " const step = () => (--n <= 0 ? resolve(true) : requestAnimationFrame(step));"
          " requestAnimationFrame(step); });")

# The note at the pitch guide's playhead, as the lane says of its latest frame.
# The note at the pitch guide's playhead, as the lane says of its latest frame.
SUNG_NOTE = ("const c = document.querySelector('[data-testid=pitch-guide] canvas[data-note-bars]');"
             " return c?.dataset.sungNote ?? null;")


def note_bar_pixels(image):
    """The pixels in the reference notes' colour: the outline of the bar at the playhead, which
    the lane draws in full (the others are fainter)."""
    return int((np.abs(image.astype(int) - NOTE_RGB).max(axis=2) <= 40).sum())


def screenshot_of_a_sung_note(run, page, window, name):
    """A screenshot of the pitch guide while a note is being sung. Waits until the page says a
    note is at the playhead, then takes the shot; a note can end before the picture reaches the
    screen (they last a few tenths of a second), and then the next one is waited for."""
    for _ in range(20):
        assert wait_until(lambda: page.eval(SUNG_NOTE), 30, 0.02), \
            "the pitch guide never drew a note at its playhead"
        shot = run.screenshot(name, window)
        if note_bar_pixels(pixels(shot)) > 60:
            break
    return shot


SHOWN = {
    "shader": "return !!document.querySelector('[data-testid=shader-surface] canvas');",
    "pitch-guide": "return !!document.querySelector('[data-testid=pitch-guide] canvas');",
    "pixabay": ("const v = document.querySelector('[data-testid=stock-video-player] video[data-active=true]');"
                " return !!v && v.readyState >= 3 && !v.paused;"),
    "image": "const i = document.querySelector('[data-testid=custom-background-image]'); return !!i && i.complete && i.naturalWidth > 0;",
    "video": ("const v = document.querySelector('[data-testid=custom-background-video]');"
              " return !!v && v.readyState >= 3 && !v.paused;"),
}


def test_each_kind_of_background_behind_a_sung_song(app, base, tmp_path, artifacts):
    songs = make_library(base, tmp_path / "music")
    prepare_toolchain(base)
    cache_stock_videos(base)
    assets = make_assets(tmp_path / "assets")
    (base / "config.json").write_text(json.dumps({"auto_continue_queue": True, "mic_active": True}))
    # Searches for new stock videos go to a closed local port: the cache is all there is.
    run = app(pulse=True, env={"QUILLBORANT_PIXABAY_URL": "http://127.0.0.1:9"})
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title)

    # The manager: the three kinds of file, each through the file dialog.
    go_to(page, "/settings")
    page.click("Playback", selector="[role=tab]")
    page.click("Manage")
    page.wait_for_text("Custom backgrounds (0)", "No custom backgrounds yet.")
    for kind in ("image", "video", "shader"):
        add_in_manager(run, page, window, assets[kind])
    page.wait_for_text("Custom backgrounds (3)", "Uploaded file")
    page.eval(FRAMES)
    run.screenshot("backgrounds-manager", window)
    config = json.loads((base / "config.json").read_text())
    customs = {b["background_type"]: b for b in config["custom_backgrounds"]}
    assert set(customs) == {"image", "video", "shader"}
    for background in customs.values():
        managed = base / "backgrounds" / background["source"]["file_name"]
        assert managed.is_file() and managed.name.startswith(background["id"])
    page.click("Close")
    go_to(page, "/")
    page.wait_for_text(songs[0].title)

    # Each theme: its key, how it is drawn, its label in the heads-up display, a screenshot name.
    themes = [
        ("shader:vortex", "shader", "Vortex", "shader-vortex"),
        ("shader:pitch-guide", "pitch-guide", "Pitch Guide", "pitch-guide"),
        ("pixabay", "pixabay", "Video — Nature", "stock-videos"),
        (f"custom:{customs['image']['id']}", "image", "Sunrise Hills", "custom-image"),
        (f"custom:{customs['video']['id']}", "video", "Ocean Loop", "custom-video"),
        (f"custom:{customs['shader']['id']}", "shader", "Green Glow", "custom-shader"),
    ]
    phone = Phone(remote_token(base))
    try:
        for _ in range(4):
            phone.command("add_playback_queue_entry",
                          {"fileHash": songs[0].hash, "tempo": 1.0, "keyOffset": 0})
        phone.command("request_queue_playback", {"players": []})
        if not phone.wait(playing(LENGTH), 60):
            run.screenshot("backgrounds-song-failed", window, painted=False)
            pytest.fail(f"the song never played: {phone.story()}\n{run.log()}")
        for key, kind, label, name in themes:
            switch_theme(phone, key)
            page.wait_for_text(f"Theme: {label}")
            assert wait_until(lambda: page.eval(SHOWN[kind]), 30, 0.2), f"{key} was not drawn"
            assert wait_until(lambda: phone.wait(playing(LENGTH), 1), 60), phone.story()
            if kind == "pitch-guide":
                shot = screenshot_of_a_sung_note(run, page, window, f"singing-{name}")
            else:
                # The picture reaches the screen some frames after the page drew it.
                page.eval(FRAMES)
                shot = run.screenshot(f"singing-{name}", window)
            image = pixels(shot)
            assert drawn(image) > 6, f"{name}: nothing drawn behind the lyrics"
            if kind == "pitch-guide":
                # The reference notes as bars of their colour (the one at the playhead in full),
                # and the singer's line or the playhead in near white down the middle.
                assert note_bar_pixels(image) > 60, f"no note bars in {shot}"
                middle = image[:, image.shape[1] // 2 - 2: image.shape[1] // 2 + 3].min(axis=2)
                assert (middle >= 200).sum() > 50, f"no playhead in {shot}"
        assert "Background error" not in page.text()
    finally:
        phone.close()
    assert run.close(window) == 0
