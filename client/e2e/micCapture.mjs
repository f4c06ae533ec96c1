// Browser capture in Chromium with a fake microphone playing a 440 Hz file: the real transport
// and its audio worklet deliver blocks of 512 samples that the pitch detector hears as 440 Hz.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPage } from "./build-page.mjs";
import { launchChromium } from "./chromium.mjs";
import { startStaticServer } from "./static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export async function runMicCaptureSuite() {
  const work = mkdtempSync(join(tmpdir(), "quill-e2e-mic-"));
  const tone = join(work, "tone.wav");
  execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "10", "sine", "440", "vol", "0.5"]);
  const pageDir = join(work, "page");
  await buildPage(join(here, "mic-page"), pageDir);
  const browser = await launchChromium({
    autoplay: true,
    extraArgs: [
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      `--use-file-for-fake-audio-capture=${tone}`,
    ],
  });
  const server = await startStaticServer(pageDir);
  let passed = 0;
  let failed = 0;
  try {
    const page = await (await browser.newContext()).newPage();
    const started = Date.now();
    try {
      await page.goto(server.url + "/");
      const result = await page.evaluate(() => window.runMicCapture(1500));
      assert.ok(result.devices.length > 0, "the fake microphone is listed");
      assert.ok(result.devices.every((d) => d.host === "Browser" && d.channel_count === 1));
      assert.ok(result.label.length > 0);
      assert.deepEqual(result.sizes, [512], "every block holds 512 samples");
      assert.ok(result.rate >= 44100, `the context's rate (${result.rate})`);
      // About rate / 512 blocks a second for the time captured.
      assert.ok(result.blocks > (1.5 * result.rate) / 512 / 2, `${result.blocks} blocks`);
      assert.equal(result.blocksAfterStop, 0, "nothing arrives after the stop");
      assert.ok(result.pitch !== null && Math.abs(1200 * Math.log2(result.pitch / 440)) < 20, `pitch ${result.pitch}`);
      passed++;
      console.log(`PASS browser capture through the audio worklet (${Date.now() - started} ms)`);
    } catch (error) {
      failed++;
      console.log(`FAIL browser capture through the audio worklet: ${error instanceof Error ? error.stack : error}`);
    }
  } finally {
    await server.close();
    await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
  return { passed, failed };
}
