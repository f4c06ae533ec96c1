// Front-end benchmark in Chromium (software GL, as the tests run): how long a user's shader holds
// the page, on the check and on the screen, for the shapes of shader the check refuses and for
// the largest program it builds. Per shape: the check's time and answer, the time from showing
// it to plasma drawn in its place, and the page's longest stall (its thread not running a 20 ms
// timer) on the way. Target: no shader holds the page for more than 2 s.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPage } from "../../client/e2e/build-page.mjs";
import { launchChromium } from "../../client/e2e/chromium.mjs";
import { grey, refusedShapes, webglArgs } from "../../client/e2e/shaders.mjs";
import { startStaticServer } from "../../client/e2e/static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
/** About 11,700 tokens, the largest program the check builds for the GPU. */
const largest = `void main() {\n  float s = 0.0;\n${Array.from({ length: 900 }, (_, i) => `  s += sin(vUv.x * ${i}.0 + uTime);`).join("\n")}\n${grey("s")}}\n`;
const shapes = [...refusedShapes.map(([name, text]) => [name, text]), ["the largest program built (900 sines unrolled)", largest]];

const out = mkdtempSync(join(tmpdir(), "quill-bench-shader-check-"));
try {
  await buildPage(join(here, "..", "..", "client", "e2e", "shader-page"), out);
  for (const [n, [, text]] of shapes.entries()) writeFileSync(join(out, `shape-${n}.frag`), text);
  const browser = await launchChromium({ extraArgs: webglArgs });
  const server = await startStaticServer(out);
  let worst = 0;
  try {
    console.log("| shape | check | its answer | plasma ready after | longest stall | load |");
    for (const [n, [name, text]] of shapes.entries()) {
      const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
      const page = await context.newPage();
      await page.goto(server.url + "/");
      await page.waitForFunction("typeof window.show === 'function'");
      const check = await page.evaluate((t) => window.compileTimed(t), text);
      await page.evaluate(() => window.resetStall());
      const started = Date.now();
      await page.evaluate((url) => window.show({ kind: "custom", url, timeoutMs: 15000 }), `/shape-${n}.frag`);
      await page.waitForFunction(`window.probe.ready === 'custom:/shape-${n}.frag'`, undefined, { timeout: 30000, polling: 50 });
      const shownMs = Date.now() - started;
      await page.waitForTimeout(500);
      const stallMs = await page.evaluate(() => window.longestStall());
      worst = Math.max(worst, check.ms, stallMs);
      console.log(`| ${name} | ${Math.round(check.ms)} ms | ${check.result ?? "accepted"} | ${check.result ? `${shownMs} ms` : "(drawn)"} | ${Math.round(stallMs)} ms | ${load()} |`);
      await context.close();
    }
    console.log(`the longest the page was held: ${Math.round(worst)} ms (target ≤ 2000 ms)`);
  } finally {
    await server.close();
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
