"""Keys act where the ring is, in the real window: Shift+Tab beside a song's details moves the one
ring back, and Return presses the control that shows it."""

from desktop import make_fixture_songs, prepare_toolchain, wait_until

# Every ring drawn on the page: the navigation's, and the browser's own focus ring.
RINGS = """
const drawn = [];
for (const e of document.querySelectorAll('.nav-focus, [data-song-details-focused=true], :focus')) {
  const style = getComputedStyle(e);
  if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) === 0) continue;
  if (e.getClientRects().length === 0) continue;
  drawn.push(e.getAttribute('aria-label') || e.textContent.trim().slice(0, 30));
}
return drawn;
"""
RING = "return document.querySelector('.nav-focus')?.getAttribute('aria-label') ?? null;"
FOCUSED = ("const a = document.activeElement; return a && a !== document.body"
           " ? (a.getAttribute('aria-label') || a.textContent.trim()) : null;")


def test_shift_tab_beside_a_songs_details_keeps_one_ring_and_return_follows_it(app, base,
                                                                              tmp_path):
    music = make_fixture_songs(tmp_path / "music")
    prepare_toolchain(base)
    run = app()
    window = run.window()
    page = run.page()
    run.choose_library_folder(page, music, "Bohemian Fixture")
    # The details of a song not analysed yet, whose last enabled control is "Provide lyrics".
    run.click_at(page, "[data-song-index='0']", window)
    page.wait_for_text("Provide lyrics")
    run.x("mousemove", "1599", "999")
    for _ in range(12):
        if page.eval(RING) == "Light mode":
            break
        run.key("Tab", window=window)
        wait_until(lambda: page.eval(RING) is not None, 2)
    assert page.eval(RING) == "Light mode", page.eval(RINGS)
    dark = run.config().get("dark_mode")

    run.key("shift+Tab", window=window)
    assert wait_until(lambda: page.eval(RING) not in (None, "Light mode"), 5), page.eval(RINGS)
    run.screenshot("one-ring-shift-tab", window)
    rings = page.eval(RINGS)
    assert len(rings) == 1, rings
    assert page.eval(FOCUSED) in (None, rings[0]), (page.eval(FOCUSED), rings)

    # Back from the theme switch is the phone remote's button: Return opens its dialog.
    assert rings == ["Show phone remote QR code"], rings
    run.key("Return", window=window)
    page.wait_for_text("Scan with your phone")
    assert run.config().get("dark_mode") == dark
