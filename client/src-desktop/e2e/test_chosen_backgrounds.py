"""Backgrounds a user chose, in the real program: the stock videos remembered as the default while
none is in the cache (offline here) give way to plasma as soon as the song opens, with the notice
once in the run, and the theme key passes over them; an UltraStar song whose video file exists
starts on that video, and the phones are offered it as "Source video"; a shader that builds only
under WebGL 1, or whose loops run too long, is refused when added. Screenshots are kept in the
build's desktop-e2e folder."""

import json
import subprocess

import pytest

from desktop import pixels, prepare_toolchain, wait_until
from test_backgrounds import FRAMES, drawn, go_to, switch_theme
from test_singing import (LONG_LENGTH, file_hash, make_library, queue_from_phone, wait_playing,
                          watching)

NO_STOCK_VIDEOS = "Background error: No stock videos are downloaded yet; using the default visual"

# Every notice the page shows, in order, as the user would have read them.
WATCH_NOTICES = """
window.__notices = [];
new MutationObserver(() => {
  for (const toast of document.querySelectorAll('[data-sonner-toast]')) {
    if (toast.dataset.seen) continue;
    toast.dataset.seen = '1';
    window.__notices.push(toast.textContent.trim());
  }
}).observe(document.body, { childList: true, subtree: true });
return true;
"""
NOTICES = "return window.__notices;"


def test_stock_videos_with_none_cached_give_way_at_once(app, base, tmp_path, artifacts):
    # A song that plays on through every check below, however slow the machine.
    songs = make_library(base, tmp_path / "music", LONG_LENGTH)
    prepare_toolchain(base)
    (base / "config.json").write_text(json.dumps({
        "last_background": {"kind": "pixabay"}}))
    # The stock-video service is out of reach and nothing is cached.
    run = app(pulse=True, env={"QUILLBORANT_PIXABAY_URL": "http://127.0.0.1:9"})
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title)
    page.eval(WATCH_NOTICES)
    with watching(run, base, window, frames=False) as (phone, _, _):
        queue_from_phone(phone, songs[0].hash)
        # Not the loading time-out's notice: the background gives way before that could run out.
        if not wait_until(lambda: NO_STOCK_VIDEOS in page.eval(NOTICES), 30):
            run.screenshot("no-stock-videos-notice-missing", window, painted=False)
            pytest.fail(f"notices: {page.eval(NOTICES)}")
        wait_playing(run, window, phone, LONG_LENGTH, "no-stock-videos-song")
        page.wait_for_text("Theme: Video — Nature")
        page.eval(FRAMES)
        shot = run.screenshot("singing-no-stock-videos-plasma", window)
        assert drawn(pixels(shot)) > 6, f"nothing drawn behind the lyrics: {shot}"

        # T from the pitch guide, the theme before the stock videos, goes on to plasma.
        switch_theme(phone, "shader:pitch-guide")
        page.wait_for_text("Theme: Pitch Guide")
        run.key("t", window=window)
        page.wait_for_text("Theme: Plasma")
        assert "Video — Nature" not in page.text()

        # Chosen again from a phone: plasma at once, and no second notice in this run.
        switch_theme(phone, "pixabay")
        page.wait_for_text("Theme: Video — Nature")
        page.eval(FRAMES)
        shot = run.screenshot("singing-no-stock-videos-again", window)
        assert drawn(pixels(shot)) > 6, f"nothing drawn behind the lyrics: {shot}"
        assert page.eval(NOTICES).count(NO_STOCK_VIDEOS) == 1, page.eval(NOTICES)
        assert not any("timed out" in notice for notice in page.eval(NOTICES)), page.eval(NOTICES)
    assert run.close(window) == 0


# Long enough to play on through the checks of the song's video on the slowest machine.
CLIP_LENGTH = 60.0

# BPM 300 and a gap of 1000 ms: beat b is sung at 1 + b / 20 seconds.
CLIP = """#TITLE:Clip Song
#ARTIST:espeak-ng
#MP3:clip.mp3
#VOCALS:clip [VOC].mp3
#INSTRUMENTAL:clip [INSTR].mp3
#VIDEO:clip.mp4
#BPM:300
#GAP:1000
: 20 30 5 Watch
: 50 30 7  the
: 80 40 9  clip
- 140
: 160 40 5 Play
: 200 40 7  on
E
"""


def make_clip_song(folder):
    folder.mkdir(parents=True)
    (folder / "clip.txt").write_text(CLIP)
    for name, synth in (("clip [INSTR].mp3", "sine 110 sine 165 gain -18"),
                        ("clip [VOC].mp3", "sine 440 gain -24"),
                        ("clip.mp3", "sine 220 sine 440 gain -20")):
        wav = folder / f"{name}.wav"
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", str(wav), "synth",
                        str(CLIP_LENGTH), *synth.split()], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(wav), "-c:a", "libmp3lame",
                        "-q:a", "4", str(folder / name)], check=True)
        wav.unlink()
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size=640x360:rate=25:duration={CLIP_LENGTH}", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", str(folder / "clip.mp4")],
                   check=True)


SOURCE_VIDEO_SHOWN = ("const v = document.querySelector('video.background-video');"
                      " return !!v && v.style.visibility === 'visible' && v.readyState >= 2"
                      " && !v.paused;")


def test_an_ultrastar_song_shows_its_own_video(app, base, tmp_path, artifacts):
    prepare_toolchain(base)
    music = tmp_path / "music"
    make_clip_song(music / "Clip Song")
    (base / "config.json").write_text(json.dumps({
        "last_background": {"kind": "built_in_shader", "id": "nebula"}}))
    run = app(pulse=True)
    window = run.window()
    page = run.page()
    run.choose_library_folder(page, music, "Clip Song")
    [song] = page.invoke("dispatch_command", {
        "name": "load_songs_by_hashes",
        "payload": {"fileHashes": [file_hash(music / "Clip Song" / "clip.txt")]}})["value"]
    assert song["usdx"]["video"].endswith("clip.mp4") and not song["is_video"], song

    with watching(run, base, window, frames=False) as (phone, _, _):
        queue_from_phone(phone, song["file_hash"])
        wait_playing(run, window, phone, CLIP_LENGTH, "clip-song")
        # A video song starts on its own video, whatever the remembered default.
        page.wait_for_text("Theme: Source video")
        options = phone.command("load_playback_options", None)
        assert {"key": "source", "label": "Source video"} in options["themes"], options
        assert wait_until(lambda: page.eval(SOURCE_VIDEO_SHOWN), 30, 0.2), "the clip is not shown"
        page.eval(FRAMES)
        shot = run.screenshot("singing-ultrastar-source-video", window)
        assert drawn(pixels(shot)) > 6, f"nothing drawn behind the lyrics: {shot}"
        assert "Background error" not in page.text()
    assert run.close(window) == 0


# Both compile under WebGL 1: `smooth` is a name in GLSL ES 1.00 and a reserved word in the 3.00
# the screen draws with, and the loop's bounds are constant.
RESERVED_NAME = ("void main() {\n  float smooth = 0.5 + 0.5 * sin(uTime);\n"
                 "  gl_FragColor = vec4(linearToSRGB(vec3(0.1, smooth, 0.4)), 1.0);\n}\n")
ENDLESS_LOOP = ("void main() {\n  float s = 0.0;\n"
                "  for (int i = 0; i < 100000000; i++) { s += sin(float(i) * uTime); }\n"
                "  gl_FragColor = vec4(linearToSRGB(vec3(fract(s))), 1.0);\n}\n")


def test_shaders_that_the_screen_cannot_draw_are_refused_when_added(app, base, tmp_path, artifacts):
    songs = make_library(base, tmp_path / "music")
    prepare_toolchain(base)
    folder = tmp_path / "shaders"
    folder.mkdir()
    run = app()
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title)
    go_to(page, "/settings")
    page.click("Playback", selector="[role=tab]")
    page.click("Manage")
    page.wait_for_text("Custom backgrounds (0)")
    for name, text, refusal in (
            ("Reserved Word", RESERVED_NAME, "'smooth' : syntax error"),
            ("Endless Loop", ENDLESS_LOOP,
             "Shader loops run too long (100000000 iterations per pixel; at most 10000)")):
        shader = folder / f"{name}.frag"
        shader.write_text(text)
        page.click("Add background")
        page.click("Choose file")
        run.probe.choose_file(shader)
        page.wait_for_text(shader.name)
        page.eval("const b = [...document.querySelectorAll('[role=dialog] button')]"
                  ".filter((e) => e.textContent.trim() === 'Add background').at(-1); b.click();"
                  " return true;")
        page.wait_for_text(refusal)
        assert "Shader did not compile: " in page.text(), page.text()
        page.eval(FRAMES)
        run.screenshot(f"shader-refused-{name.lower().replace(' ', '-')}", window)
        page.click("Cancel")
        page.wait_for_text("Custom backgrounds (0)")
    assert json.loads((base / "config.json").read_text())["custom_backgrounds"] == []
    assert run.close(window) == 0
