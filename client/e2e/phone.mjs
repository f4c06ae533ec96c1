// The phone page in Chromium against the real remote-control server (QUILL_PHONE_TEST_SERVER, the
// program phone_test_server): pairing by the link, search, queue edits, the desktop's progress,
// two phones seeing one queue, and phones that go on following the desktop while another floods
// the server with frames. The server's standard input plays the desktop's player.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export const phoneToken = "0123456789abcdef0123456789abcdef";

export function phoneServerPath() {
  return process.env.QUILL_PHONE_TEST_SERVER ?? null;
}

export function startPhoneServer(binary, dataDir, dist) {
  const child = spawn(binary, ["--data", dataDir, "--token", phoneToken, "--dist", dist], { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error("phone test server did not start within 30 s"));
    }, 30000);
    child.once("exit", (code) => reject(new Error(`phone test server exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line.trim());
      if (!match) return;
      clearTimeout(timer);
      resolve({
        url: match[1],
        /** Publishes what the desktop's player would: "status", "progress" or "options". */
        publish: (kind, value) => child.stdin.write(`${kind} ${JSON.stringify(value)}\n`),
        close: () =>
          new Promise((done) => {
            child.removeAllListeners("exit");
            child.once("exit", () => done());
            child.stdin.end();
          }),
      });
    });
  });
}

const idle = { active: false, paused: false, finished: false, hasNext: false, sessionPlayback: false };
const options = {
  guideVolume: 0.3,
  guideAvailable: true,
  multiplayer: false,
  micEnabled: true,
  micMonitorEnabled: false,
  selectedMicId: null,
  microphones: [],
  themes: [{ key: "shader:plasma", label: "Plasma" }],
  themeKey: "shader:plasma",
  flavors: [],
  flavorKey: "nature",
  flavorAvailable: false,
};
const titles = (page) => page.locator(".queue-row .queue-title").evaluateAll((els) => els.map((el) => el.childNodes[0].textContent));

async function pair(page, url) {
  await page.goto(`${url}/q?t=${phoneToken}`);
  await page.getByRole("heading", { name: "Queue" }).waitFor();
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
}

async function addSong(page, search, title) {
  await page.getByPlaceholder("Search songs").fill(search);
  await page.getByRole("button", { name: `Add ${title} to queue`, exact: true }).click();
  await page.getByRole("button", { name: `Remove ${title} from queue`, exact: true }).waitFor();
}

export const phoneTests = [
  {
    name: "phone: the icons are the built front end's own pictures, without a token",
    async run({ page, server }) {
      for (const name of ["favicon.png", "apple-touch-icon.png"]) {
        const answer = await page.request.get(`${server.url}/${name}`);
        assert.equal(answer.status(), 200, name);
        assert.equal(answer.headers()["content-type"], "image/png", name);
        const body = await answer.body();
        assert.deepEqual([...body.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], `${name} is a PNG`);
      }
      await pair(page, server.url);
      const icon = await page.evaluate(() => document.querySelector('link[rel="icon"]')?.getAttribute("href"));
      assert.equal(icon, "/favicon.png");
    },
  },
  {
    name: "phone: pairs by the link, searches, queues and reorders, and follows the desktop's progress",
    async run({ page, server, screenshot }) {
      const refused = await page.request.get(`${server.url}/q`);
      assert.equal(refused.status(), 401);
      await pair(page, server.url);
      await page.reload();
      await page.getByRole("heading", { name: "Queue" }).waitFor();

      await page.getByPlaceholder("Search songs").fill("w");
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole("button", { name: /^Add / }).count(), 0, "one letter searches nothing");
      await addSong(page, "wa", "Wannabe");
      assert.equal(await page.getByPlaceholder("Search songs").inputValue(), "");
      await addSong(page, "water", "Waterloo");
      await addSong(page, "yester", "Yesterday");
      await page.getByText("3 queued").waitFor();
      assert.deepEqual(await titles(page), ["Wannabe", "Waterloo", "Yesterday"]);
      await screenshot("phone-queue");

      // The whole row drags: the third entry dropped on the first moves it to the front.
      const rows = page.locator(".queue-row");
      const from = await rows.nth(2).boundingBox();
      const to = await rows.nth(0).boundingBox();
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 10, { steps: 3 });
      await page.mouse.move(to.x + to.width / 2, to.y + 4, { steps: 12 });
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector(".queue-row .queue-title")?.childNodes[0].textContent === "Yesterday");
      assert.deepEqual(await titles(page), ["Yesterday", "Wannabe", "Waterloo"]);

      // The desktop starts a song and reports its progress; the phone's clock runs on from it.
      server.publish("status", { ...idle, active: true });
      server.publish("progress", { ...idle, active: true, playing: true, positionMs: 61000, durationMs: 200000, skipIntro: false, skipOutro: false, previousLineMs: 50000, nextLineMs: 70000 });
      const time = page.locator(".transport-time");
      await page.getByRole("button", { name: "Pause" }).waitFor();
      await page.waitForFunction(() => /^1:0[1-9] \/ 3:20$/.test(document.querySelector(".transport-time")?.textContent ?? ""));
      const first = await time.textContent();
      const movedOn = (before) => {
        const now = document.querySelector(".transport-time")?.textContent ?? "";
        return now !== before && /^1:\d\d \/ 3:20$/.test(now);
      };
      await page.waitForFunction(movedOn, first, { timeout: 10000 }).catch(() => {
        throw new Error(`the position did not move on from ${first} within 10 s`);
      });
      await screenshot("phone-playing");
      server.publish("status", idle);
      await page.getByRole("button", { name: "Play queue", exact: true }).waitFor();
    },
  },
  {
    name: "phone: asks only what phones may ask, shows the song now playing and how rows drag",
    async run({ page, server, screenshot }) {
      await page.setViewportSize({ width: 390, height: 844 });
      const refused = [];
      page.on("response", (response) => {
        if (response.status() === 403) refused.push(new URL(response.url()).pathname);
      });
      await pair(page, server.url);
      await page.reload();
      await page.getByRole("heading", { name: "Queue" }).waitFor();
      await addSong(page, "wa", "Wannabe");
      await addSong(page, "water", "Waterloo");
      // Each row shows the grip that tells that it can be dragged.
      assert.equal(await page.locator(".queue-row .queue-grip").count(), 2);

      // The desktop plays a song: the phone names it over the seek bar.
      server.publish("status", { ...idle, active: true });
      server.publish("options", { ...options, songTitle: "Yesterday" });
      server.publish("progress", { ...idle, active: true, playing: true, positionMs: 1000, durationMs: 200000, skipIntro: false, skipOutro: false, previousLineMs: null, nextLineMs: null });
      await page.locator(".remote-now-playing", { hasText: "Yesterday" }).waitFor();
      await screenshot("phone-now-playing");
      server.publish("status", idle);
      await page.getByRole("button", { name: "Play queue", exact: true }).waitFor();
      assert.equal(await page.locator(".remote-now-playing").count(), 0);
      assert.deepEqual(refused, [], "commands the phone may not call");
    },
  },
  {
    name: "phone: the search field has one clear button and songs without a cover keep their rows in line",
    async run({ page, server, screenshot }) {
      await page.setViewportSize({ width: 390, height: 844 });
      await pair(page, server.url);
      const field = page.getByPlaceholder("Search songs");
      await field.fill("wa");
      await page.getByRole("button", { name: "Add Wannabe to queue", exact: true }).waitFor();
      await screenshot("phone-search");
      // Where the engine draws the clear button of a search field: a click there clears nothing,
      // as there is only the field's own button.
      const box = await field.boundingBox();
      await page.mouse.click(box.x + box.width - 6, box.y + box.height / 2);
      assert.equal(await field.inputValue(), "wa", "a second clear button at the field's end");
      assert.equal(await page.getByRole("button", { name: "Clear search" }).count(), 1);

      // No fixture song has a cover: each placeholder, in the results and in the queue, is the
      // size of a cover picture. The sizes are read in one evaluation: the results leave the page
      // when the add is answered, which can fall between a locator's query and its evaluation.
      const side = await page.evaluate(() => 2.5 * parseFloat(getComputedStyle(document.documentElement).fontSize));
      const coverSizes = (list) =>
        page.evaluate((selector) => [...document.querySelectorAll(selector)].map((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height]), `${list} .queue-cover`);
      const resultCovers = await coverSizes(".remote-results");
      await page.getByRole("button", { name: "Add Wannabe to queue", exact: true }).click();
      await page.getByRole("button", { name: "Remove Wannabe from queue", exact: true }).waitFor();
      // The add is done when the field is cleared and the results are gone.
      await page.locator(".remote-results").waitFor({ state: "detached" });
      const queueCovers = await coverSizes(".queue-row");
      assert.ok(resultCovers.length >= 1 && queueCovers.length === 1, `covers ${JSON.stringify({ resultCovers, queueCovers })}`);
      for (const size of [...resultCovers, ...queueCovers]) assert.deepEqual(size, [side, side], `a cover placeholder of ${size}`);
      await screenshot("phone-queue-without-covers");
    },
  },
  {
    name: "phone: two phones see the same queue",
    async run({ page, server, browser }) {
      await pair(page, server.url);
      const other = await browser.newContext({ viewport: { width: 390, height: 844 } });
      try {
        const second = await other.newPage();
        await pair(second, server.url);
        await addSong(page, "wonder", "Wonderwall");
        await second.getByRole("button", { name: "Remove Wonderwall from queue", exact: true }).waitFor();
        await second.getByRole("button", { name: "Remove Wonderwall from queue", exact: true }).click();
        await page.getByText("Queue is empty").waitFor();
        assert.equal(await page.getByText("0 queued").count(), 1);
      } finally {
        await other.close();
      }
    },
  },
  {
    name: "phone: one phone's flood of score frames leaves the others following the desktop",
    async run({ page, server, browser, screenshot }) {
      await pair(page, server.url);
      const contexts = [await browser.newContext({ viewport: { width: 390, height: 844 } }), await browser.newContext({ viewport: { width: 390, height: 844 } })];
      try {
        const [second, flooder] = await Promise.all(contexts.map((context) => context.newPage()));
        await pair(second, server.url);
        await pair(flooder, server.url);
        // The two readers run at a phone's pace: a sixth of this machine's.
        for (const phone of [page, second]) {
          const devtools = await phone.context().newCDPSession(phone);
          await devtools.send("Emulation.setCPUThrottlingRate", { rate: 6 });
        }
        // 8,000 frames a second for two seconds, as a page can send them: 80 every 10 ms.
        await flooder.evaluate(async () => {
          const socket = new WebSocket(`${location.origin.replace(/^http/, "ws")}/ws`);
          await new Promise((resolve, reject) => {
            socket.onopen = resolve;
            socket.onerror = () => reject(new Error("the flooding socket did not open"));
          });
          const frame = JSON.stringify({ type: "jukebox.score", delta: 1 });
          for (let batch = 0; batch < 200; batch += 1) {
            for (let i = 0; i < 80; i += 1) socket.send(frame);
            await new Promise((resolve) => setTimeout(resolve, 10));
          }
          const deadline = Date.now() + 30000;
          while (socket.bufferedAmount > 0 && socket.readyState === WebSocket.OPEN) {
            if (Date.now() > deadline) throw new Error(`the server took no more frames (${socket.bufferedAmount} bytes left)`);
            await new Promise((resolve) => setTimeout(resolve, 10));
          }
        });
        // The desktop starts a song: every phone, the flooding one too, shows it without a reload.
        server.publish("status", { ...idle, active: true });
        for (const phone of [page, second, flooder]) await phone.getByRole("button", { name: "Pause" }).waitFor({ timeout: 10000 });
        await screenshot("phone-after-a-flood");
        server.publish("status", idle);
      } finally {
        await Promise.all(contexts.map((context) => context.close()));
      }
    },
  },
];
