// The Jellyfin and Navidrome connection screens in Chromium, against the real command facade and
// the stand-ins of both servers (client/e2e/server/media_fake_server.cpp), each with a small
// library.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

/** The stand-ins' program: QUILL_MEDIA_FAKE_SERVER, else the one the C++ build made. */
export function mediaFakePath() {
  if (process.env.QUILL_MEDIA_FAKE_SERVER) return process.env.QUILL_MEDIA_FAKE_SERVER;
  const built = join(here, "..", "..", "build", "client", "e2e", "server", "media_fake_server");
  return existsSync(built) ? built : null;
}

/** Starts the stand-ins; `send` changes their state. */
export function startMediaFake(binary) {
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the media-server stand-ins did not start within 30 s")), 30000);
    child.once("exit", (code) => reject(new Error(`the media-server stand-ins exited with ${code}`)));
    lines.on("line", (line) => {
      if (line === "ok") {
        waiting.shift()?.();
        return;
      }
      clearTimeout(timer);
      const urls = JSON.parse(line);
      resolve({
        jellyfinUrl: urls.jellyfin,
        subsonicUrl: urls.subsonic,
        send: (command) =>
          new Promise((done) => {
            waiting.push(done);
            child.stdin.write(command + "\n");
          }),
        close: () =>
          new Promise((done) => {
            child.once("exit", () => done());
            child.stdin.end();
          }),
      });
    });
  });
}

async function openDialog(page, baseUrl, button, title) {
  await page.goto(baseUrl + "/");
  await page.getByText("No library yet").waitFor();
  await page.getByRole("button", { name: button }).first().click();
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  return dialog;
}

async function fill(dialog, prefix, url, user, password) {
  await dialog.locator(`#${prefix}-url`).fill(url);
  await dialog.locator(`#${prefix}-user`).fill(user);
  await dialog.locator(`#${prefix}-pass`).fill(password);
}

/** A source button of the sidebar: its tooltip text and badge. */
async function sourceBadge(page, name) {
  const button = page.getByRole("button", { name }).first();
  await page.mouse.move(0, 0);
  await button.hover();
  const tooltip = await page.getByRole("tooltip").first().textContent();
  const badge = await button.locator(".health-dot").getAttribute("class");
  return { tooltip, badge };
}

/** Waits past the health answer's freshness, then lets the window regain focus to ask again. */
async function askHealthAgain(page, badge) {
  await page.waitForTimeout(5500); // the last answer counts as fresh for 5 s
  await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
  await page.waitForFunction((kind) => document.querySelector(`.health-dot.${kind}`) !== null, badge, { timeout: 20000 });
}

export const mediaServerTests = [
  {
    name: "jellyfin: tests the account, chooses a library, connects, lists its songs and shows the server's health",
    vendorReady: true,
    media: true,
    async run({ page, baseUrl, screenshot, media }) {
      const dialog = await openDialog(page, baseUrl, "Connect Jellyfin", "Connect to Jellyfin");
      assert.equal(await dialog.getByRole("button", { name: "Test connection" }).isDisabled(), true);
      await screenshot("jellyfin-connect-empty");

      await fill(dialog, "jelly", `  ${media.jellyfinUrl}// `, " ann ", "wrong");
      await dialog.getByRole("button", { name: "Test connection" }).click();
      await page.getByText("Could not reach server: Jellyfin login: HTTP status 401 Unauthorized").first().waitFor();
      await dialog.getByRole("button", { name: "Could not reach server: Jellyfin login: HTTP status 401 Unauthorized" }).waitFor();
      await screenshot("jellyfin-connect-refused");

      await dialog.locator("#jelly-pass").fill("jelly pass");
      await dialog.getByRole("button", { name: "Test connection" }).click();
      await dialog.getByRole("button", { name: "Reached: Den" }).waitFor();
      assert.deepEqual(await dialog.getByRole("checkbox").evaluateAll((boxes) => boxes.map((b) => b.getAttribute("aria-label"))), ["Music", "Films"]);
      const connect = dialog.getByRole("button", { name: "Connect", exact: true });
      assert.equal(await connect.isDisabled(), true);
      await dialog.getByRole("checkbox", { name: "Music" }).click();
      await screenshot("jellyfin-connect-libraries");
      await connect.click();
      await dialog.waitFor({ state: "detached" });
      await page.getByText("Library now reads from Den").waitFor();
      for (const title of ["Harbour Lights", "Copper Sky", "Slow Comet"]) await page.getByText(title, { exact: true }).first().waitFor({ timeout: 60000 });
      assert.equal(await page.getByText("A Film Score", { exact: true }).count(), 0);
      await screenshot("jellyfin-library-songs");

      const connected = await sourceBadge(page, "Connect Jellyfin");
      assert.equal(connected.tooltip, "Connected to: Den");
      assert.match(connected.badge ?? "", /\bok\b/);
      await screenshot("jellyfin-health-connected");

      // The server stops taking the token: the next health check shows it.
      await media.send("revoke-jellyfin");
      await askHealthAgain(page, "warn");
      const offline = await sourceBadge(page, "Connect Jellyfin");
      // Not reachable, the server has no name: the address stands for it.
      const jellyfinHost = media.jellyfinUrl.replace(/^https?:\/\//, "");
      assert.equal(offline.tooltip, `Offline: ${jellyfinHost} — Jellyfin server info: HTTP status 401 Unauthorized`);
      await screenshot("jellyfin-health-offline");
    },
  },
  {
    name: "navidrome: a refused password is shown, the right one connects and lists the songs, a changed one shows offline",
    vendorReady: true,
    media: true,
    async run({ page, baseUrl, screenshot, media }) {
      const dialog = await openDialog(page, baseUrl, "Connect Navidrome", "Connect to Navidrome");
      await fill(dialog, "navi", media.subsonicUrl, "ann", "nope");
      await dialog.getByRole("button", { name: "Test connection" }).click();
      await page.getByText("Could not reach server: Navidrome login: [40] Wrong username or password").first().waitFor();
      await screenshot("navidrome-connect-refused");

      await dialog.locator("#navi-pass").fill("navi pass");
      await dialog.getByRole("button", { name: "Test connection" }).click();
      await dialog.getByRole("button", { name: "Reached: navidrome 0.53.3 (fake)" }).waitFor();
      await screenshot("navidrome-connect-tested");
      await dialog.getByRole("button", { name: "Connect", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByText("Library now reads from navidrome 0.53.3 (fake)").waitFor();
      for (const title of ["Paper Lantern", "Quiet Engine", "Velvet Static"]) await page.getByText(title, { exact: true }).first().waitFor({ timeout: 60000 });
      await screenshot("navidrome-library-songs");

      const connected = await sourceBadge(page, "Connect Navidrome");
      assert.equal(connected.tooltip, "Connected to: navidrome 0.53.3 (fake)");
      // The other server's button carries no badge.
      assert.equal(await page.getByRole("button", { name: "Connect Jellyfin" }).first().locator(".health-dot").count(), 0);

      // The password was changed on the server: the signed ping is refused.
      await media.send("password-subsonic changed");
      await askHealthAgain(page, "warn");
      const offline = await sourceBadge(page, "Connect Navidrome");
      const subsonicHost = media.subsonicUrl.replace(/^https?:\/\//, "");
      assert.equal(offline.tooltip, `Offline: ${subsonicHost} — Navidrome ping: [40] Wrong username or password`);
      await screenshot("navidrome-health-offline");
    },
  },
];
