// Front-end benchmark in Chromium: one 33 ms tick of four singers' pitch and scoring plus the
// audio-reactive analyser and the shader frame updates (target ≤ 3 ms on the page).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPage } from "../../client/e2e/build-page.mjs";
import { launchChromium } from "../../client/e2e/chromium.mjs";
import { startStaticServer } from "../../client/e2e/static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), "quill-bench-background-tick-"));
try {
  await buildPage(join(here, "background-tick-page"), out);
  const browser = await launchChromium();
  const server = await startStaticServer(out);
  try {
    const page = await (await browser.newContext()).newPage();
    await page.goto(server.url + "/");
    const r = await page.evaluate(() => window.runBackgroundTickBenchmark());
    const fmt = (s) => `mean ${s.mean.toFixed(3)} ms, p50 ${s.p50.toFixed(3)} ms, p95 ${s.p95.toFixed(3)} ms`;
    console.log(`tick with 4 singers plus the analyser and two shader frames: ${fmt(r.whole)} (target ≤ 3 ms)`);
    console.log(`  of which the analyser and the frame updates: ${fmt(r.background)}`);
  } finally {
    await server.close();
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
