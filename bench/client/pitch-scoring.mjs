// Front-end benchmark in Chromium: pitch detection and scoring per 33 ms tick for four singers
// (target ≤ 2 ms on one core), and the reference pre-pass of a 4-minute song at 48 kHz.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPage } from "../../client/e2e/build-page.mjs";
import { launchChromium } from "../../client/e2e/chromium.mjs";
import { startStaticServer } from "../../client/e2e/static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), "quill-bench-pitch-"));
try {
  await buildPage(join(here, "pitch-page"), out);
  const browser = await launchChromium();
  const server = await startStaticServer(out);
  try {
    const page = await (await browser.newContext()).newPage();
    await page.goto(server.url + "/");
    const r = await page.evaluate(() => window.runPitchBenchmark());
    const fmt = (x) => x.toFixed(3);
    console.log(`reference pre-pass, 4-minute song at 48 kHz (${r.frames} frames): ${fmt(r.prepassMs)} ms on the page, ${fmt(r.prepassWorkerMs)} ms through the worker`);
    console.log(`tick with 4 singers: mean ${fmt(r.tickMeanMs)} ms, p50 ${fmt(r.tickP50Ms)} ms, p95 ${fmt(r.tickP95Ms)} ms (target ≤ 2 ms)`);
    console.log(`scores of the four singers on the reference after the first 50 s of the 4-minute song: ${r.scores.join(", ")}`);
  } finally {
    await server.close();
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
