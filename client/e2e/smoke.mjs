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
      await page.keyboard.press("Tab");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      const focused = await page.evaluate(() => document.querySelector(".nav-focus-row, .nav-focus")?.getAttribute("data-sidebar-nav-index"));
      assert.equal(focused, "2");
    },
  },
];
