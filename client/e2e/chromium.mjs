// Debian's Chromium driven by playwright-core: no browser download, loopback traffic only.
import { chromium } from "playwright-core";

/**
 * `autoplay`: audio may start without a user gesture, as in the desktop shell's webview.
 * `extraArgs`: further switches, such as a fake microphone.
 */
export function launchChromium({ autoplay = false, extraArgs = [] } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...(autoplay ? ["--autoplay-policy=no-user-gesture-required"] : []),
      ...extraArgs,
    ],
  });
}
