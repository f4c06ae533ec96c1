"""Benchmark, not a test (run by bench/desktop-shader-frames): the singing screen's frame times in
the real program under Xvfb's software GL while the lyrics run over a shader background and the
microphone feeds the analyser. Target: p95 frame ≤ 33 ms."""

import json
import subprocess

from desktop import prepare_toolchain
from test_desktop_app import remote_token
from test_singing import LENGTH, Phone, make_library, playing

# Frame intervals of the page for a few seconds, as requestAnimationFrame sees them.
MEASURE = """
return await new Promise((resolve) => {
  const gaps = [];
  let last = 0;
  const first = performance.now();
  const step = (now) => {
    if (last) gaps.push(now - last);
    last = now;
    if (now - first < 4000) requestAnimationFrame(step); else resolve(gaps);
  };
  requestAnimationFrame(step);
});
"""


def summary(gaps):
    ordered = sorted(gaps)
    pick = lambda p: ordered[min(len(ordered) - 1, int(p * len(ordered)))]
    return (f"mean {sum(gaps) / len(gaps):.1f} ms, p50 {pick(0.5):.1f} ms, p95 {pick(0.95):.1f} ms, "
            f"max {ordered[-1]:.1f} ms over {len(gaps)} frames"), pick(0.95)


def test_frame_rate_over_shader_backgrounds(app, base, tmp_path):
    songs = make_library(base, tmp_path / "music")
    prepare_toolchain(base)
    # A trivial shader of the user's, to tell the surface's own cost from the programs'.
    (base / "backgrounds").mkdir()
    (base / "backgrounds" / ("0" * 32 + ".frag")).write_text(
        "void main() { gl_FragColor = vec4(0.1, 0.2, 0.3, 1.0); }\n")
    flat = {"id": "0" * 32, "name": "Flat", "background_type": "shader",
            "source": {"kind": "managed", "file_name": "0" * 32 + ".frag"}}
    # And a picture: the singing screen without any WebGL surface.
    subprocess.run(["convert", "-size", "1280x720", "gradient:#203060-#602040",
                    str(base / "backgrounds" / ("1" * 32 + ".png"))], check=True)
    picture = {"id": "1" * 32, "name": "Picture", "background_type": "image",
               "source": {"kind": "managed", "file_name": "1" * 32 + ".png"}}
    (base / "config.json").write_text(json.dumps(
        {"auto_continue_queue": True, "mic_active": True, "custom_backgrounds": [flat, picture]}))
    run = app(pulse=True, env={"QUILLBORANT_PIXABAY_URL": "http://127.0.0.1:9"})
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title)
    text, _ = summary(page.eval(MEASURE))
    print(f"\nthe library screen, for comparison: {text}")
    phone = Phone(remote_token(base))
    results = []
    try:
        for _ in range(5):
            phone.command("add_playback_queue_entry",
                          {"fileHash": songs[0].hash, "tempo": 1.0, "keyOffset": 0})
        phone.command("request_queue_playback", {"players": []})
        for theme in ("custom:" + "1" * 32, "custom:" + "0" * 32, "shader:plasma", "shader:nebula", "shader:pitch-guide"):
            # Switched at the start of a song, measured while its lyrics run.
            assert phone.wait(lambda p: playing(LENGTH)(p) and p.position() < 4, 90), phone.story()
            phone.command("request_playback_control", {"type": "select-theme", "key": theme})
            assert phone.wait(lambda p: p.progress["playing"] and p.position() > 4, 30), phone.story()
            text, p95 = summary(page.eval(MEASURE))
            print(f"\n{theme} while the lyrics run ({run.size(window)[0]}x{run.size(window)[1]}): {text} (target p95 ≤ 33 ms)")
            results.append(p95)
            # The next song, for the next background.
            assert phone.wait(lambda p: not p.progress["playing"] or p.position() < 2, 60), phone.story()
    finally:
        phone.close()
    run.close(window)
