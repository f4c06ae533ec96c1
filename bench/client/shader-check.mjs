// Front-end benchmark in Chromium (software GL, as the tests run): how long a user's shader holds
// the page, on the check (which reads the program off the page) and on the screen, for the shapes
// of shader the check refuses and for the largest program it builds, and what the bound says of
// ordinary shaders against their real frames. Per shape: the check's time and answer, the time
// from showing it to plasma drawn in its place, and the page's longest stall (its thread not
// running a 20 ms timer) on the way. Target: no shader holds the page for 1 s. The last row is the
// largest program the check lets through on this device: as many statements as fit both the size
// limit and the worst-case bound at this window's size, found from the check's own count and
// speed, and fewer while the whole check still refuses it.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPage } from "../../client/e2e/build-page.mjs";
import { launchChromium } from "../../client/e2e/chromium.mjs";
import { acceptedShapes, grey, refusedShapes, shaderIds, webglArgs } from "../../client/e2e/shaders.mjs";
import { startStaticServer } from "../../client/e2e/static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
/** `n` statements unrolled, each a few operators that the compiler cannot fold together. */
const unrolled = (n) => `void main() {\n  float s = 0.0;\n${Array.from({ length: n }, (_, i) => `  s = s * 0.999 + vUv.x * ${i}.0;`).join("\n")}\n${grey("s")}}\n`;
const shapes = refusedShapes.map(([name, text]) => [name, text]);

const out = mkdtempSync(join(tmpdir(), "quill-bench-shader-check-"));
try {
  await buildPage(join(here, "..", "..", "client", "e2e", "shader-page"), out);
  const browser = await launchChromium({ extraArgs: webglArgs });
  const server = await startStaticServer(out);
  let worst = 0;
  try {
    {
      const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
      const page = await context.newPage();
      await page.goto(server.url + "/");
      await page.waitForFunction("typeof window.show === 'function'");
      // The largest n whose count fits: size within the limit, worst case within the budget.
      const fits = (n) =>
        page.evaluate(async (text) => {
          const count = window.programCount(text);
          const speed = await window.deviceSpeed();
          return count.kind === "counted" && count.size <= 12000 && count.work * 960 * 540 * speed.msPerWorkPixel <= 200;
        }, unrolled(n));
      let low = 1;
      let high = 2000;
      while (high - low > 1) {
        const mid = Math.floor((low + high) / 2);
        if (await fits(mid)) low = mid;
        else high = mid;
      }
      // The probe after the count may still find it too slow to draw: a little less, then.
      for (let tries = 0; tries < 6 && (await page.evaluate((text) => window.compileText(text), unrolled(low))) !== null; tries++) low = Math.floor(low * 0.95);
      const count = await page.evaluate((text) => window.programCount(text), unrolled(low));
      shapes.push([`the largest program let through (${low} statements, ${count.size} tokens, work ${Math.round(count.work)} a pixel)`, unrolled(low)]);
      await context.close();
    }
    for (const [n, [, text]] of shapes.entries()) writeFileSync(join(out, `shape-${n}.frag`), text);
    console.log("| shape | check | its answer | plasma ready after | longest stall | load |");
    for (const [n, [name, text]] of shapes.entries()) {
      const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
      const page = await context.newPage();
      await page.goto(server.url + "/");
      await page.waitForFunction("typeof window.show === 'function'");
      // The check reads the program off the page's thread: its stall, not its time, holds the page.
      await page.evaluate(() => window.resetStall());
      const check = await page.evaluate((t) => window.compileTimed(t), text);
      const checkStallMs = await page.evaluate(() => window.longestStall());
      await page.evaluate(() => window.resetStall());
      const started = Date.now();
      await page.evaluate((url) => window.show({ kind: "custom", url, timeoutMs: 15000 }), `/shape-${n}.frag`);
      await page.waitForFunction(`window.probe.ready === 'custom:/shape-${n}.frag'`, undefined, { timeout: 30000, polling: 50 });
      const shownMs = Date.now() - started;
      await page.waitForTimeout(500);
      const stallMs = await page.evaluate(() => window.longestStall());
      worst = Math.max(worst, checkStallMs, stallMs);
      const answer = (check.result ?? "accepted").replace(/\s+/g, " ");
      console.log(`| ${name} | ${Math.round(check.ms)} ms | ${answer} | ${check.result ? `${shownMs} ms` : "(drawn)"} | ${Math.round(Math.max(checkStallMs, stallMs))} ms | ${load()} |`);
      await context.close();
    }
    console.log(`the longest the page was held: ${Math.round(worst)} ms (target < 1000 ms)`);
    // The built-in programs and ordinary shaders of their size, checked as a user's shader: what
    // the bound says of each at this window's size, and how long a frame of it really takes here.
    const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
    const page = await context.newPage();
    await page.goto(server.url + "/");
    await page.waitForFunction("typeof window.show === 'function'");
    console.log("| shader | work a pixel | bound at 960 × 540 | frame drawn | the check's answer | load |");
    const bodies = await page.evaluate((n) => Array.from({ length: n }, (_, i) => window.builtInBody(i)), shaderIds.length);
    for (const [name, text] of [...shaderIds.map((id, i) => [`built-in ${id}`, bodies[i]]), ...acceptedShapes]) {
      const row = await page.evaluate(async (t) => {
        const count = window.programCount(t);
        const bound = count.work * 960 * 540 * (await window.deviceSpeed()).msPerWorkPixel;
        return { work: count.work, bound, frame: window.timeFrame(t, 960, 540), answer: await window.compileText(t) };
      }, text);
      console.log(`| ${name} | ${Math.round(row.work)} | ${Math.round(row.bound)} ms | ${Math.round(row.frame)} ms | ${row.answer ?? "accepted"} | ${load()} |`);
    }
    await context.close();
  } finally {
    await server.close();
    await browser.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
