"""A new user's first steps in the real program: the phone remote's QR code as the window shows it,
and a library of Chinese songs in the Chinese interface."""

import json

import numpy as np

from desktop import make_fixture_songs, pixels, prepare_toolchain, qr_codes, wait_until
from test_desktop_app import LAN_ADDRESS, remote_token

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
