"""A user's shaders of many shapes as the singing background in the real program's webview, while
a song plays: ordinary ones (a built-in program pasted, a raymarched sphere, a grid drawn with
`fwidth`) are drawn, or on a computer too slow for them at the screen's size given up for their
time alone; shapes that once hid heavy loops from the check (a macro
named by another macro, a directive between a macro's name and its "(", a call on a continued
line, a loop index changed in the body under GLSL ES 3.00 or through an `inout` parameter, a
structure's matrix member named like a swizzle) are refused with a notice and plasma takes their
place. Through all of it the page answers, its longest stall under 1 s, and the song's clock goes
on. A table of shape, answer and longest stall is printed."""

import json
import os
import re
from pathlib import Path

from desktop import prepare_toolchain, wait_until
from test_backgrounds import SHOWN, switch_theme
from test_chosen_backgrounds import NOTICES, WATCH_NOTICES
from test_singing import LONG_LENGTH, make_library, queue_from_phone, wait_playing, watching

GREY = "  gl_FragColor = vec4(linearToSRGB(vec3(fract(s))), 1.0);\n"


def gated(condition, heavy):
    return f"void main() {{\n  float s = 0.0;\n  if ({condition}) {{ {heavy} }}\n{GREY}}}\n"


def heavy_macro(n):
    return f"#define HEAVY(x) for (int k = 0; k < {n}; k++) {{ x += sin(x + uTime); }}\n"


# The fixtures both end-to-end suites share.
FIXTURES = Path(__file__).resolve().parents[2] / "e2e" / "shader-fixtures"
SPHERE = (FIXTURES / "raymarched-sphere.frag").read_text()
GRID = (FIXTURES / "fwidth-grid.frag").read_text()
# Plasma's steps, written out by a user as a shader of their own.
PLASMA = """void main() {
  float t = uTimeFast * 0.1;
  vec2 p = vUv * 2.0 - 1.0;
  p.x *= WIDESCREEN_RATIO;
  p = audioRot(audioGate(uFlow * 0.6)) * p;
  vec2 p0 = p;
  float shift = audioGate(uHue * 1.4);
  vec3 col = vec3(0.0);
  for (int i = 0; i < 3; i++) {
    p = fract(p * 1.2) - 0.5;
    float d = length(p) * exp(-length(p0));
    vec3 c = vec3(0.03, 0.02, 0.06) + vec3(0.1, 0.1, 0.18) * cos(TAU_2PI * (vec3(1.0) * (length(p0) + float(i) * 0.4 + t + shift) + vec3(0.263, 0.416, 0.557)));
    d = abs(sin(d * 5.0 + t) / 5.0);
    d = pow(0.006 / d, 1.05);
    col += c * d;
  }
  col *= audioMul(0.95 + 0.3 * uEnergy) * 0.45;
  gl_FragColor = vec4(linearToSRGB(clamp(col, 0.0, 0.55)), 1.0);
}
"""
UNCOUNTED = r"Shader loops could not be counted \(at most 10000 iterations per pixel\)"
WORST_CASE = r"Shader could draw too slowly \(up to \d+ ms per frame at \d+ × \d+ in its worst case; at most 200 ms\)"

# (name, program, what the screen shows: None when drawn, else the notice's pattern)
SHAPES = [
    ("Pasted Plasma", PLASMA, None),
    ("Raymarched Sphere", SPHERE, None),
    ("Fwidth Grid", GRID, None),
    ("Macro Of A Macro", heavy_macro(10000) + "#define CALL HEAVY\n" + gated("gl_FragCoord.x > 300.0", "CALL(s)"),
     r".*'HEAVY'"),
    ("Directive Inside A Call", heavy_macro(10000) + gated("gl_FragCoord.x > 300.0", "HEAVY\n#if 1\n#endif\n(s)"),
     r"Shader preprocessor lines could not be read"),
    ("Call On A Continued Line", heavy_macro(2000) + gated("gl_FragCoord.x > 300.0", "HEAVY(s\\\n)"), WORST_CASE),
    ("Index Reset Under ES 3", "void main() {\n  float s = 0.0;\n  for (int i = 0; i < 10; i++) {\n"
     "    s += sin(s + uTime);\n#if __VERSION__ >= 300\n    if (uTime > 5.0) i = 0;\n#endif\n  }\n" + GREY + "}\n",
     UNCOUNTED),
    ("Index Reset Through Inout", "void reset(inout int k) { if (uTime > 5.0) k = 0; }\nvoid main() {\n"
     "  float s = 0.0;\n  for (int i = 0; i < 10; i++) {\n    s += sin(s + uTime);\n#if __VERSION__ >= 300\n"
     "    reset(i);\n#endif\n  }\n" + GREY + "}\n", UNCOUNTED),
    ("Matrix Member Named X", "struct M { mat4 x; };\nvoid main() {\n  M m;\n  m.x = mat4(vUv.x);\n"
     "  float s = 0.0;\n  for (int i = 0; i < 150; i++) { s += (m.x * m.x)[0].x; }\n" + GREY + "}\n", WORST_CASE),
]

# The longest the page's thread went without running a 20 ms timer since the last reset.
STALL_METER = """
if (!window.__stall) {
  window.__stall = { last: performance.now(), longest: 0 };
  const tick = () => {
    const now = performance.now();
    window.__stall.longest = Math.max(window.__stall.longest, now - window.__stall.last);
    window.__stall.last = now;
    setTimeout(tick, 20);
  };
  tick();
}
window.__stall.longest = 0;
window.__stall.last = performance.now();
return true;
"""
LONGEST_STALL = "return Math.max(window.__stall.longest, performance.now() - window.__stall.last);"
# What an ordinary shader may be refused for: this computer's speed at the screen's size.
TOO_SLOW = (r"(Shader did not compile: Shader (could draw|draws) too slowly .*"
            r"|The background draws too slowly; using the default visual)")


def test_shader_shapes_are_drawn_or_refused_while_the_page_answers(app, base, tmp_path, artifacts):
    songs = make_library(base, tmp_path / "music", LONG_LENGTH)
    prepare_toolchain(base)
    (base / "backgrounds").mkdir()
    customs = []
    for n, (name, program, _) in enumerate(SHAPES):
        ident = f"{n + 1:032x}"
        (base / "backgrounds" / f"{ident}.frag").write_text(program)
        customs.append({"id": ident, "name": name, "background_type": "shader",
                        "source": {"kind": "managed", "file_name": f"{ident}.frag"}})
    (base / "config.json").write_text(json.dumps({"custom_backgrounds": customs}))
    run = app(pulse=True)
    window = run.window()
    page = run.page()
    page.wait_for_text(songs[0].title)
    page.eval(WATCH_NOTICES)
    rows = []
    with watching(run, base, window, frames=False) as (phone, _, _):
        queue_from_phone(phone, songs[0].hash)
        wait_playing(run, window, phone, LONG_LENGTH, "shader-shapes-song")
        for custom, (name, _, refusal) in zip(customs, SHAPES):
            before = len(page.eval(NOTICES))
            page.eval(STALL_METER)
            # The position the page itself last published: a page that stalls publishes none.
            position = phone.progress["positionMs"] / 1000
            switch_theme(phone, f"custom:{custom['id']}")
            page.wait_for_text(f"Theme: {name}")
            expected = re.compile(r"Background error: " + (TOO_SLOW if refusal is None else
                                                             r"Shader did not compile: " + refusal))
            news = lambda: page.eval(NOTICES)[before:]  # noqa: E731
            if refusal is None:
                assert wait_until(lambda: page.eval(SHOWN["shader"]), 30, 0.2), f"{name} was not drawn"
                # A few seconds of its frames, or of plasma's once it was given up for its time.
                assert wait_until(lambda: phone.progress["positionMs"] / 1000 > position + 3, 30, 0.2), phone.story()
                assert all(expected.match(t) for t in news()), f"{name}: {news()}"
                answer = news()[0] if news() else "shown"
            else:
                assert wait_until(lambda: any(expected.match(t) for t in news()), 30, 0.2), f"{name}: {news()}"
                answer = next(t for t in news() if expected.match(t))
                # Plasma in its place, and the song goes on.
                assert wait_until(lambda: page.eval(SHOWN["shader"]), 30, 0.2), f"no plasma after {name}"
                assert wait_until(lambda: phone.progress["positionMs"] / 1000 > position + 2, 30, 0.2), phone.story()
            stall = page.eval(LONGEST_STALL)
            run.screenshot(f"shader-shape-{name.lower().replace(' ', '-')}", window)
            flat = " ".join(answer.split())
            rows.append(f"| {name} | {flat} | {stall:.0f} ms | {os.getloadavg()[0]:.2f} |")
            assert stall < 1000, f"{name}: the page did not answer for {stall:.0f} ms"
            assert phone.progress["playing"], phone.story()
    print("\n| shape | answer | longest stall | load |\n" + "\n".join(rows))
    assert run.close(window) == 0
