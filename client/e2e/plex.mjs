// The Plex sign-in screen in Chromium, against the real command facade and the Plex stand-ins
// (client/e2e/server/plex_fake_server.cpp): the account service with its sign-in page, and a Plex
// Media Server with a small music library.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

/** The stand-ins' program: QUILL_PLEX_FAKE_SERVER, else the one the C++ build made. */
export function plexFakePath() {
  if (process.env.QUILL_PLEX_FAKE_SERVER) return process.env.QUILL_PLEX_FAKE_SERVER;
  const built = join(here, "..", "..", "build", "client", "e2e", "server", "plex_fake_server");
  return existsSync(built) ? built : null;
}

/** Starts the stand-ins; `env` points the facade at them, `send` changes their state. */
export function startPlexFake(binary) {
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the Plex stand-ins did not start within 30 s")), 30000);
    child.once("exit", (code) => reject(new Error(`the Plex stand-ins exited with ${code}`)));
    lines.on("line", (line) => {
      if (line === "ok") {
        waiting.shift()?.();
        return;
      }
      clearTimeout(timer);
      const urls = JSON.parse(line);
      resolve({
        serverUrl: urls.server,
        env: { QUILLBORANT_PLEX_ACCOUNT_URL: urls.account, QUILLBORANT_PLEX_APP_URL: urls.account },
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

const songTitles = ["Golden Hour", "Paper Boats", "Night Train", "Low Tide", "Kite Season", "Afterglow"];

async function openPlexDialog(page, baseUrl) {
  await page.goto(baseUrl + "/");
  await page.getByText("No library yet").waitFor();
  await page.getByRole("button", { name: "Connect Plex" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Connect to Plex" });
  await dialog.waitFor();
  return dialog;
}

async function chooseMusicAndConnect(page, dialog) {
  await dialog.getByRole("combobox", { name: "Select a server" }).waitFor();
  assert.equal(await dialog.getByRole("combobox", { name: "Select a server" }).textContent(), "Fake Plex");
  // Only the music libraries are offered, in the server's order.
  assert.deepEqual(await dialog.getByRole("checkbox").evaluateAll((boxes) => boxes.map((b) => b.getAttribute("aria-label"))), ["Music", "Live Recordings"]);
  await dialog.getByRole("checkbox", { name: "Music" }).click();
  return dialog.getByRole("button", { name: "Connect selected libraries" });
}

/** The Plex source button of the sidebar: its tooltip text and badge. */
async function plexBadge(page) {
  const button = page.getByRole("button", { name: "Connect Plex" }).first();
  await page.mouse.move(0, 0);
  await button.hover();
  const tooltip = await page.getByRole("tooltip").first().textContent();
  const badge = await button.locator(".health-dot").getAttribute("class");
  return { tooltip, badge };
}

export const plexTests = [
  {
    name: "plex: signs in by PIN, picks the server and its music library, lists the songs and shows the server's health",
    vendorReady: true,
    plex: true,
    async run({ page, baseUrl, screenshot, plex }) {
      const dialog = await openPlexDialog(page, baseUrl);
      await screenshot("plex-sign-in-start");

      const popup = page.context().waitForEvent("page");
      await dialog.getByRole("button", { name: "Sign in with Plex" }).click();
      const signInPage = await popup;
      await dialog.getByText("Waiting for approval in Plex…").waitFor();
      const code = await signInPage.locator("#code").textContent();
      assert.match(code ?? "", /^QB\d+$/);
      await dialog.getByText(`Approve code ${code} in the browser. You can keep using this window.`).waitFor();
      await screenshot("plex-sign-in-waiting");

      // The person approves the code on the Plex site; the dialog's polling finds the server.
      await signInPage.getByRole("button", { name: "Approve" }).click();
      const connect = await chooseMusicAndConnect(page, dialog);
      await screenshot("plex-sign-in-servers");
      await connect.click();
      await dialog.waitFor({ state: "detached" });
      await page.getByText("Library now reads Music from Fake Plex").waitFor();
      for (const title of songTitles) await page.getByText(title, { exact: true }).first().waitFor({ timeout: 60000 });
      await screenshot("plex-library-songs");

      const connected = await plexBadge(page);
      assert.equal(connected.tooltip, "Connected to: Fake Plex");
      assert.match(connected.badge ?? "", /\bok\b/);
      await screenshot("plex-health-connected");

      // The server stops taking the token: the next health check shows it.
      await plex.send("revoke");
      await page.waitForTimeout(5500); // the last answer counts as fresh for 5 s
      await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange"))); // the window regains focus
      await page.waitForFunction(() => document.querySelector(".health-dot.warn") !== null, null, { timeout: 20000 });
      const offline = await plexBadge(page);
      assert.equal(offline.tooltip, "Offline: Fake Plex — Plex health check: HTTP status 401 Unauthorized");
      await screenshot("plex-health-not-connected");
    },
  },
  {
    name: "plex: tests a typed server address and token and connects its music library",
    vendorReady: true,
    plex: true,
    async run({ page, baseUrl, screenshot, plex }) {
      const dialog = await openPlexDialog(page, baseUrl);
      await dialog.getByRole("button", { name: "Advanced" }).click();
      await dialog.getByLabel("Plex Media Server URL").fill(`  ${plex.serverUrl}//`);
      await dialog.getByLabel("Plex token").fill("wrong-token");
      await dialog.getByRole("button", { name: "Test server" }).click();
      await page.getByText("Could not reach Plex: Plex verify server: HTTP status 401 Unauthorized").waitFor();
      await dialog.getByLabel("Plex token").fill("server-token");
      await screenshot("plex-manual-form");
      await dialog.getByRole("button", { name: "Test server" }).click();
      const connect = await chooseMusicAndConnect(page, dialog);
      await connect.click();
      await dialog.waitFor({ state: "detached" });
      for (const title of songTitles) await page.getByText(title, { exact: true }).first().waitFor({ timeout: 60000 });
      await screenshot("plex-manual-songs");
    },
  },
  {
    name: "plex: a library that lists nothing says so once its scan has ended",
    vendorReady: true,
    plex: true,
    async run({ page, baseUrl, screenshot, plex }) {
      const dialog = await openPlexDialog(page, baseUrl);
      await dialog.getByRole("button", { name: "Advanced" }).click();
      await dialog.getByLabel("Plex Media Server URL").fill(plex.serverUrl);
      await dialog.getByLabel("Plex token").fill("server-token");
      await dialog.getByRole("button", { name: "Test server" }).click();
      await dialog.getByRole("checkbox", { name: "Live Recordings" }).click();
      await dialog.getByRole("button", { name: "Connect selected libraries" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByText("No playable songs were found in Plex Media Server.", { exact: true }).waitFor({ timeout: 10000 });
      assert.equal(await page.getByText(/^Connecting to/).count(), 0);
      await screenshot("plex-library-lists-nothing");
    },
  },
];
