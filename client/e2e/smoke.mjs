// The bundle on its own, with no backend: it boots, routes, picks its language and keeps the
// native context menu shut.
import assert from "node:assert/strict";

export const smokeTests = [
  {
    name: "boots without a backend and shows the sidebar",
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      await screenshot("smoke-boot");
    },
  },
  {
    name: "mounts the phone page for /q/ and the main app for /queue",
    async run({ page, baseUrl }) {
      await page.goto(baseUrl + "/q/");
      await page.getByTestId("phone-page").waitFor();
      // "/queue" is the main application, whose routes show no screen for that path.
      await page.goto(baseUrl + "/queue");
      await page.locator('section[aria-label^="Notifications"]').waitFor({ state: "attached" });
      assert.equal(await page.getByTestId("phone-page").count(), 0);
    },
  },
  {
    name: "opens no native context menu on a right click",
    async run({ page, baseUrl }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      const prevented = await page.evaluate(() => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(prevented, true);
    },
  },
  {
    name: "follows the browser's language list",
    locale: "de-AT",
    async run({ page, baseUrl, screenshot }) {
      await page.goto(baseUrl + "/");
      await page.getByText("Kein Profil gewählt").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
      await screenshot("smoke-german");
    },
  },
  {
    name: "moves the focus ring through the sidebar with the keyboard",
    async run({ page, baseUrl }) {
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      // The first key shows the ring where it is; Tab then goes on to the sidebar.
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      const focused = await page.evaluate(() => document.querySelector(".nav-focus-row, .nav-focus")?.getAttribute("data-sidebar-nav-index"));
      assert.equal(focused, "2");
    },
  },
  {
    name: "moves the focus ring with a gamepad's d-pad",
    async run({ page, baseUrl }) {
      // A scripted pad: the page polls navigator.getGamepads every frame.
      await page.addInitScript(() => {
        const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
        window.__pad = { index: 0, connected: true, buttons, axes: [0, 0], id: "test pad", mapping: "standard" };
        navigator.getGamepads = () => [window.__pad];
      });
      await page.goto(baseUrl + "/");
      await page.getByText("No selected profile").waitFor();
      const tap = async (button) => {
        await page.evaluate((b) => (window.__pad.buttons[b].pressed = true), button);
        await page.waitForTimeout(100);
        await page.evaluate((b) => (window.__pad.buttons[b].pressed = false), button);
        await page.waitForTimeout(100);
      };
      // The first press shows the ring; left then moves it to the sidebar.
      await tap(14);
      await tap(14);
      await tap(13);
      await tap(13);
      const focused = await page.evaluate(() => document.querySelector(".nav-focus-row, .nav-focus")?.getAttribute("data-sidebar-nav-index"));
      assert.equal(focused, "2");
    },
  },
];
