"""A new user's first steps in the real program: the phone remote's QR code as the window shows it,
and a library of Chinese songs in the Chinese interface."""

import json

from desktop import prepare_toolchain, qr_codes, wait_until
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
