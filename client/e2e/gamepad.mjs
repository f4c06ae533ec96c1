// A scripted gamepad for pages that poll navigator.getGamepads once a frame.

/**
 * Installs the pad before the page loads; answers `tap(button)`. A tap shows the button pressed to
 * exactly one of the page's reads and returns once the page has read it released again: a busy
 * page that draws few frames neither misses a tap nor sees it held long enough to repeat.
 */
export async function installPad(page) {
  await page.addInitScript(() => {
    const pad = { index: 0, connected: true, axes: [0, 0], id: "test pad", mapping: "standard" };
    window.__padReads = 0;
    window.__padTap = null;
    navigator.getGamepads = () => {
      window.__padReads += 1;
      const tapped = window.__padTap;
      window.__padTap = null;
      const buttons = Array.from({ length: 17 }, (_, index) => ({ pressed: index === tapped, touched: index === tapped, value: index === tapped ? 1 : 0 }));
      return [{ ...pad, buttons }];
    };
  });
  return async (button) => {
    const before = await page.evaluate((b) => {
      window.__padTap = b;
      return window.__padReads;
    }, button);
    await page.waitForFunction((reads) => window.__padReads >= reads + 2, before, { timeout: 30000 }).catch(() => {
      throw new Error(`the page did not read gamepad button ${button} pressed and released within 30 s`);
    });
  };
}
