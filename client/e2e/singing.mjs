// A song sung to its end in Chromium against the real command facade, by a singer whose
// microphone is Chromium's fake capture device playing a tone: the song of three voices
// (voicesFixture.mjs) over the default background, which Chromium draws here without a graphics
// card. A singer on every note scores at least 900, one a semitone off about 830, a silent one
// nothing; the third voice's line is on screen with the other two; and the score shown at the
// end is the one stored in the singer's profile, read back through the commands. And a pause
// asked while the song loads holds it at its start once loaded, its dialog kept off the loading
// title.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium } from "./chromium.mjs";
import { makeVoicesSong, singerFile, voicesAllThree, voicesTitle } from "./voicesFixture.mjs";

async function command(baseUrl, name, payload = {}) {
  const response = await fetch(`${baseUrl}/api/cmd/${name}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(payload) });
  const text = await response.text();
  assert.ok(response.ok, `${name}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

const storedScores = async (baseUrl, songHash) =>
  (await command(baseUrl, "load_profiles")).scores.filter((s) => (s.song_hash ?? s.songHash) === songHash).map((s) => [s.profile, s.score]);

// The lyrics rows shown, each change once, and the page's frames more than 100 ms apart.
const watch = () => {
  window.__lyricsRows = [];
  window.__slowFrames = 0;
  let last = performance.now();
  const step = () => {
    const now = performance.now();
    if (now - last > 100 && document.querySelector(".lyrics-current")) window.__slowFrames += 1;
    last = now;
    const rows = [...document.querySelectorAll(".lyrics-current, .lyrics-next")]
      .filter((box) => box.style.visibility !== "hidden")
      .map((box) => box.querySelector(".lyrics-words").textContent);
    const state = rows.join(" / ");
    if (state && window.__lyricsRows.at(-1) !== state) window.__lyricsRows.push(state);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  // Blocks of microphone samples that reached the page.
  window.__micBlocks = 0;
  const Node = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends Node {
    constructor(...args) {
      super(...args);
      this.port.addEventListener("message", () => (window.__micBlocks += 1));
    }
  };
};

/** A Chromium whose microphone is a singer at `tone` Hz (null: silent), and a page in it. */
async function browserWithSinger(tone) {
  const work = mkdtempSync(join(tmpdir(), "quill-e2e-singer-"));
  const browser = await launchChromium({
    autoplay: true,
    extraArgs: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", `--use-file-for-fake-audio-capture=${singerFile(join(work, "singer.wav"), tone)}`],
  });
  const page = await (await browser.newContext({ viewport: { width: 1366, height: 800 } })).newPage();
  const close = async () => {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
  };
  return { page, close };
}

/** The library page with the song listed: the folder is chosen the first time. */
async function openLibrary(page, baseUrl, folder, first) {
  await page.goto(baseUrl + "/");
  if (first) {
    await page.getByText("No library yet").waitFor();
    page.once("dialog", (dialog) => dialog.accept(folder));
    await page.getByRole("button", { name: "Select folder" }).first().click();
  }
  await page.getByText(voicesTitle, { exact: true }).first().waitFor({ timeout: 60000 });
}

const songTime = (page) => page.locator(".transport-time").first().textContent();

/** Sings the song once with a singer at `tone` Hz (null: silent); answers the score shown, or null. */
async function singOnce({ baseUrl, folder, tone, first, screenshot }) {
  const { page, close } = await browserWithSinger(tone);
  try {
    await page.addInitScript(watch);
    await openLibrary(page, baseUrl, folder, first);
    // The microphone is open before the first note, however long a busy machine takes to open
    // it: with monitoring on it captures while the song loads, and the song's stems are held
    // until its first samples have come.
    const config = await command(baseUrl, "load_config");
    if (config.mic_monitoring !== true) {
      await command(baseUrl, "save_config", { config: { ...config, mic_monitoring: true } });
      await openLibrary(page, baseUrl, folder, false);
    }
    let release;
    const released = new Promise((resolve) => (release = resolve));
    await page.route(/\/api\/asset\?path=.*trio/, async (route) => {
      await released;
      await route.continue();
    });
    await page.locator(`button[aria-label^="Play ${voicesTitle}"]`).first().click();
    await page.waitForFunction(() => window.__micBlocks > 0, null, { timeout: 60000 }).catch(() => {
      throw new Error("the microphone delivered nothing within 60 s of pressing Play");
    });
    release();
    await page.getByText("[ESC] Back").waitFor({ timeout: 60000 });
    const allThree = voicesAllThree.join(" / ");
    await page.waitForFunction((state) => window.__lyricsRows.includes(state), allThree, { timeout: 30000 });
    if (screenshot) {
      await page.screenshot({ path: screenshot });
      console.log(`  screenshot ${screenshot}`);
    }
    // The end: the result, or for a silent single singer the way back to the library.
    await page.waitForFunction(() => !document.querySelector("[data-testid=player]") || document.querySelector(".result-score"), null, { timeout: 60000 });
    const score = (await page.locator(".result-score").count()) > 0 ? Number(await page.locator(".result-score").textContent()) : null;
    const slow = await page.evaluate(() => window.__slowFrames);
    console.log(`  a singer at ${tone ?? "silence"} Hz scored ${score ?? "nothing (no result)"}; ${slow} frames over 100 ms`);
    return score;
  } finally {
    await close();
  }
}

export const singingTests = [
  {
    name: "facade: a song of three voices sung to its end in Chromium: the score follows the singer and is stored",
    vendorReady: true,
    async run({ baseUrl, baseDir, outDir }) {
      // Inside the data folder, whose files the test server serves as the asset route does.
      const folder = join(baseDir, "music");
      const text = makeVoicesSong(join(folder, voicesTitle));
      const songHash = execFileSync("b3sum", ["--no-names", text]).toString().trim().slice(0, 32);
      await command(baseUrl, "create_profile", { name: "Singer" });
      let first = true;
      const stored = [];
      for (const [tone, low, high] of [
        [440, 900, 1000],
        [440 * 2 ** (1 / 12), 750, 900],
        [null, 0, 0],
      ]) {
        const score = await singOnce({ baseUrl, folder, tone, first, screenshot: first ? join(outDir, "browser-three-voices.png") : null });
        first = false;
        if (high === 0) {
          assert.equal(score, null, "a silent single singer leaves without a result");
        } else {
          assert.ok(score !== null && score >= low && score <= high, `a singer at ${tone} Hz scored ${score}`);
          stored.push(["Singer", score]);
        }
      }
      assert.deepEqual(await storedScores(baseUrl, songHash), stored);
    },
  },
  {
    name: "facade: Escape while a song loads holds it paused at its start once loaded, the loading title left clear",
    vendorReady: true,
    async run({ baseUrl, baseDir, outDir }) {
      const folder = join(baseDir, "music");
      makeVoicesSong(join(folder, voicesTitle));
      const { page, close } = await browserWithSinger(440);
      try {
        await openLibrary(page, baseUrl, folder, true);
        // The stems are held back until the pause is asked, so the song is surely still loading.
        let release;
        const released = new Promise((resolve) => (release = resolve));
        let held;
        const holding = new Promise((resolve) => (held = resolve));
        await page.route(/\/api\/asset\?path=.*trio/, async (route) => {
          held();
          await released;
          await route.continue();
        });
        await page.locator(`button[aria-label^="Play ${voicesTitle}"]`).first().click();
        const cover = page.getByTestId("loading-cover");
        await cover.waitFor();
        await holding;
        await page.keyboard.press("Escape");
        await page.waitForTimeout(500);
        const shot = join(outDir, "browser-paused-while-loading.png");
        await page.screenshot({ path: shot });
        console.log(`  screenshot ${shot}`);
        assert.equal(await page.getByRole("dialog", { name: "Paused" }).count(), 0, "no pause dialog over the loading title");
        release();
        await cover.waitFor({ state: "detached", timeout: 60000 });
        await page.getByRole("dialog", { name: "Paused" }).waitFor();
        await page.waitForTimeout(2000);
        assert.match(await songTime(page), /^0:00 /, "the song holds at its start");
        await page.keyboard.press("Escape"); // continue
        await page.waitForFunction(() => /^0:0[1-9] /.test(document.querySelector(".transport-time")?.textContent ?? ""), null, { timeout: 30000 });
        assert.equal(await page.getByRole("dialog", { name: "Paused" }).count(), 0);
      } finally {
        await close();
      }
    },
  },
];
