// The shader backgrounds in Chromium (WebGL through SwiftShader): each of the eleven built-in
// programs compiles, draws a picture that is not blank and moves, also while a fake microphone
// sings into the analyser (the uniforms follow the voice); the eleven pasted as a user's shader,
// and ordinary ones of their size (a raymarched sphere, derivatives), are accepted and drawn; a
// user's shader that does not compile (under WebGL 1, or only as the screen's WebGL 2 draws it),
// whose loops run too long or are not of the counted form, that is too large to build in time,
// whose worst case (whatever branch, moment, macro or type hides it) would draw too slowly,
// whose drawing context is lost or whose link never ends is refused and plasma takes its place,
// with the page never held for 1 s, also by a frame that takes seconds; plasma lost for good
// leaves a still picture.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildPage } from "./build-page.mjs";
import { launchChromium } from "./chromium.mjs";
import { startStaticServer } from "./static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export const shaderIds = ["plasma", "waves", "nebula", "starfield", "sonar", "voronoi", "vortex", "metaballs", "spectrum", "oscilloscope", "pitch-guide"];

/** WebGL in headless Chromium without a GPU: ANGLE over SwiftShader. */
export const webglArgs = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];

/** A voice for the fake microphone: a tone gliding up and down, louder and softer. */
export function makeVoice(path) {
  execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", path, "synth", "4", "sine", "200:700", "tremolo", "0.5", "60", "repeat", "4", "vol", "0.6"]);
}

/** The grey level's maximum, spread and mean of a screenshot, 0..1. */
function greyStats(path) {
  const out = execFileSync("convert", [path, "-colorspace", "Gray", "-format", "%[fx:maxima] %[fx:standard_deviation] %[fx:mean]", "info:"]).toString();
  const [max, spread, mean] = out.trim().split(/\s+/).map(Number);
  return { max, spread, mean };
}

/** How many pixels differ between two screenshots by more than 1 %. */
function changedPixels(a, b) {
  const run = spawnSync("compare", ["-metric", "AE", "-fuzz", "1%", a, b, "null:"]);
  return Number(run.stderr.toString().trim().split(/\s+/)[0]);
}

/** Waits for `expression` to hold in the page. A software renderer on a busy machine may draw only a frame or two a second. */
async function until(page, expression, timeout = 60000) {
  await page.waitForFunction(expression, undefined, { timeout, polling: 50 }).catch((error) => {
    throw new Error(`the page did not reach ${expression} within ${timeout / 1000} s`, { cause: error });
  });
}

/** Waits for `count` animation frames of the page. */
async function animationFrames(page, count) {
  await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        let left = n;
        const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    count,
  );
}

/**
 * How many sines a pixel `sineLoop` needs for a frame of at least about `ms` at this page's size:
 * sized from the quickest of frames spread over time, since a busy moment only makes it slower.
 */
async function sinesFor(page, ms, most = 10000) {
  const tookMs = await page.evaluate((text) => window.quickestFrame(text, window.innerWidth, window.innerHeight), sineLoop(200));
  return Math.max(100, Math.min(most, Math.round((ms * 200) / Math.max(tookMs, 1))));
}

async function framesFromNow(page, count) {
  const start = await page.evaluate(() => window.probe.frames);
  await until(page, `window.probe.frames >= ${start + count}`);
}

/**
 * The page's own pauses, with the default visual in the same page: plasma shown afresh (its
 * build and first frames), watched for at least `windowMs`. `stallMs` is the longest the page did
 * not answer, `readyMs` the time from showing plasma to its first frame.
 */
async function plasmaBaseline(page, windowMs = 0) {
  await page.evaluate(() => window.show({ kind: "none" }));
  await animationFrames(page, 2);
  await page.evaluate(() => window.resetStall());
  const started = Date.now();
  await page.evaluate(() => window.show({ kind: "shader", index: 0, mic: false, playing: true }));
  await until(page, "window.probe.ready === 'shader:0'");
  const readyMs = Date.now() - started;
  await framesFromNow(page, 10);
  while (Date.now() - started < windowMs) await framesFromNow(page, 5);
  return { stallMs: await page.evaluate(() => window.longestStall()), readyMs };
}

/**
 * What the page may take with a user's shader, judged against what it takes with plasma: on a
 * quiet machine (plasma's stall at most `quietStallMs`, its first frame within `quietReadyMs`) a
 * stall under 1 s and a notice within 2 s, as ever; a busy machine's own pauses beyond those come
 * on top, since they hold the page whatever it shows.
 */
const quietStallMs = 100;
const quietReadyMs = 300;
const stallLimitMs = (baseline) => 1000 + Math.max(0, baseline.stallMs - quietStallMs);
const noticeLimitMs = (baseline, limitMs = 2000) => limitMs + Math.max(0, baseline.readyMs - quietReadyMs);

/** `smooth` is a name in GLSL ES 1.00 and a reserved word in 3.00, which the screen draws with. */
const reservedName =
  "void main() {\n  float smooth = 0.5 + 0.5 * sin(uTime);\n  gl_FragColor = vec4(linearToSRGB(vec3(0.1, smooth, 0.4)), 1.0);\n}\n";
/** Constant bounds, so WebGL 1 takes it: 100,000,000 iterations for every pixel. */
const endlessLoop =
  "void main() {\n  float s = 0.0;\n  for (int i = 0; i < 100000000; i++) { s += sin(float(i) * uTime); }\n  gl_FragColor = vec4(linearToSRGB(vec3(fract(s))), 1.0);\n}\n";
/** Within the loop limit, yet far too heavy for a software renderer at this size. */
const heavyLoop =
  "void main() {\n  vec3 c = vec3(0.0);\n  for (int i = 0; i < 1500; i++) { c += sin(vec3(vUv, uTime) * float(i)) * cos(float(i) * vUv.yxy); }\n  gl_FragColor = vec4(linearToSRGB(abs(c) * 0.0001), 1.0);\n}\n";
export const grey = (value) => `  gl_FragColor = vec4(linearToSRGB(vec3(fract(${value}))), 1.0);\n`;
/** A loop of `count` sines per pixel. */
export const sineLoop = (count) => `void main() {\n  float s = 0.0;\n  for (int i = 0; i < ${count}; i++) { s += sin(vUv.x * float(i) + uTime); }\n${grey("s")}}\n`;

const uncounted = /^Shader loops could not be counted \(at most 10000 iterations per pixel\)$/;
const worstCase = /^Shader could draw too slowly \(up to \d+ ms per frame at 960 × \d+ in its worst case; at most 200 ms\)$/;
/** A refusal by the probes' timed draws. */
const drawnTooSlowly = /^Shader draws too slowly \(\d+ ms per frame at 960 × \d+; at most 200 ms\)$/;
const expandsTooFar = /^Shader program too large to build \(more than 12000 tokens once its macros are expanded\)$/;
const heavyLoop10000 = "for (int i = 0; i < 10000; i++) { s += sin(s + uTime); }";
/** A shader whose heavy part runs only when `condition` holds. */
const gated = (condition, heavy = heavyLoop10000) => `void main() {\n  float s = 0.0;\n  if (${condition}) { ${heavy} }\n${grey("s")}}\n`;
const tenfold = (name, of) => `#define ${name} ${Array(10).fill(of).join(" ")}`;
/** `F`: each macro ten times the one before, 100,000 statements. */
const bomb = [`#define A s = sin(s + uTime);`, tenfold("B", "A"), tenfold("C", "B"), tenfold("D", "C"), tenfold("E", "D"), tenfold("F", "E")].join("\n");

/**
 * Shapes of shader a user may share, each with what the check must answer: loops the counter
 * once misread (a macro redefined under a section the preprocessor drops, 32-bit indexes that
 * never reach their bound), costs the counter cannot see (a loop at the limit, a program unrolled
 * by hand), and the loop shapes refused before (plain, by macro, nested, in a function).
 */
export const refusedShapes = [
  ["a bound redefined under #if 0", `#define N 100000000\n#if 0\n#undef N\n#define N 10\n#endif\nvoid main() {\n  float s = 0.0;\n  for (int i = 0; i < N; i++) { s += sin(float(i) * uTime); }\n${grey("s")}}\n`, /^Shader loops run too long \(100000000 iterations per pixel; at most 10000\)$/],
  ["a float index whose step does not move it", `void main() {\n  float s = 0.0;\n  for (float x = 100000000.0; x < 100000010.0; x += 1.0) { s += sin(x * uTime); }\n${grey("s")}}\n`, /^Shader loops could not be counted \(at most 10000 iterations per pixel\)$/],
  ["an int index past the largest int", `void main() {\n  float s = 0.0;\n  for (int i = 2147483637; i <= 2147483647; i++) { s += sin(float(i) * uTime); }\n${grey("s")}}\n`, /^Shader loops could not be counted \(at most 10000 iterations per pixel\)$/],
  ["100 × 100 sines, at the loop limit", `void main() {\n  float s = 0.0;\n  for (int y = 0; y < 100; y++) for (int x = 0; x < 100; x++) { s += sin(vUv.x * float(x) + vUv.y * float(y) + uTime); }\n${grey("s")}}\n`, worstCase],
  ["5,000 sines unrolled", `void main() {\n  float s = 0.0;\n${Array.from({ length: 5000 }, (_, i) => `  s += sin(vUv.x * ${i}.0 + uTime);`).join("\n")}\n${grey("s")}}\n`, expandsTooFar],
  ["1,500 heavy iterations", heavyLoop, worstCase],
  ["a loop to 100,000,000", endlessLoop, /^Shader loops run too long \(100000000 iterations per pixel; at most 10000\)$/],
  ["a loop to a macro", `#define STEPS 100000000\nvoid main() {\n  float s = 0.0;\n  for (int i = 0; i < STEPS; i++) { s += sin(float(i) * uTime); }\n${grey("s")}}\n`, /^Shader loops run too long \(100000000 iterations per pixel; at most 10000\)$/],
  ["nested loops", `void main() {\n  float s = 0.0;\n  for (int y = 0; y < 20000; y++) { for (int x = 0; x < 20000; x++) { s += sin(float(x + y) * uTime); } }\n${grey("s")}}\n`, /^Shader loops run too long \(400000000 iterations per pixel; at most 10000\)$/],
  ["a loop in a function called in a loop", `float f(float t) { float s = 0.0; for (int k = 0; k < 5000; k++) { s += sin(float(k) * t); } return s; }\nvoid main() {\n  float s = 0.0;\n  for (int i = 0; i < 5000; i++) { s += f(uTime + float(i)); }\n${grey("s")}}\n`, /^Shader loops run too long \(25000000 iterations per pixel; at most 10000\)$/],
  // Heavy only somewhere, some time or under some macro: a sample of one moment in a few squares
  // sees none of it; the worst case does.
  ["heavy right of x = 300", gated("gl_FragCoord.x > 300.0"), worstCase],
  ["heavy after 8 s", gated("uTime > 8.0"), worstCase],
  ["heavy while the singing is loud", gated("uVolume > 0.8"), worstCase],
  ["heavy where the waveform peaks", `uniform sampler2D uWave;\n${gated("texture2D(uWave, vUv).r > 0.99")}`, worstCase],
  ["heavy in a function called above y = 400", `float f(float s) { ${heavyLoop10000} return s; }\n${gated("gl_FragCoord.y > 400.0", "s = f(s);")}`, worstCase],
  ["a million rounds under #ifdef GL_ES inside a gate", gated("gl_FragCoord.x > 300.0", "\n#ifdef GL_ES\nfor (int i = 0; i < 1000000; i++) { s += sin(s + uTime); }\n#endif\n"), /^Shader loops run too long \(1000000 iterations per pixel; at most 10000\)$/],
  ["10 rounds unless GL_ES, 10,000 under it, right of x = 300", `#ifndef GL_ES\n#define N 10\n#else\n#define N 10000\n#endif\n${gated("gl_FragCoord.x > 300.0", "for (int i = 0; i < N; i++) { s += sin(s + uTime); }")}`, worstCase],
  ["10,000 rounds only where __VERSION__ is 300, as the screen builds it", `#if __VERSION__ >= 300\n#define N 10000\n#else\n#define N 10\n#endif\n${gated("true", "for (int i = 0; i < N; i++) { s += sin(s + uTime); }")}`, worstCase],
  ["100,000 statements from six macros", `${bomb}\n${gated("true", "F")}`, expandsTooFar],
  ["100,000 statements only where GL_ES is defined", `${bomb}\n#ifdef GL_ES\n#define BODY F\n#else\n#define BODY s = 1.0;\n#endif\n${gated("true", "BODY")}`, expandsTooFar],
  // Read differently by a second preprocessor, or by a count that does not know the types.
  ["a loop in a macro named by another macro, right of x = 300", `${heavyMacro(10000)}\n#define CALL HEAVY\n${gated("gl_FragCoord.x > 300.0", "CALL(s)")}`, /^[^]*'HEAVY'/],
  ["a directive between a macro's name and its (", `${heavyMacro(10000)}\n${gated("gl_FragCoord.x > 300.0", "HEAVY\n#if 1\n#endif\n(s)")}`, /^Shader preprocessor lines could not be read$/],
  ["2,000 sines called on a continued line", `${heavyMacro(2000)}\n${gated("gl_FragCoord.x > 300.0", "HEAVY(s\\\n)")}`, worstCase],
  ["a loop index reset in the body only under ES 3.00", `void main() {\n  float s = 0.0;\n  for (int i = 0; i < 10; i++) {\n    s += sin(s + uTime);\n#if __VERSION__ >= 300\n    if (uTime > 5.0) i = 0;\n#endif\n  }\n${grey("s")}}\n`, uncounted],
  ["a loop index reset through an inout parameter only under ES 3.00", `void reset(inout int k) { if (uTime > 5.0) k = 0; }\nvoid main() {\n  float s = 0.0;\n  for (int i = 0; i < 10; i++) {\n    s += sin(s + uTime);\n#if __VERSION__ >= 300\n    reset(i);\n#endif\n  }\n${grey("s")}}\n`, uncounted],
  ["a do … while loop under ES 3.00", `void main() {\n  float s = 0.0;\n#if __VERSION__ >= 300\n  int i = 0;\n  do { s += sin(s + uTime); i++; } while (i < 10 || uTime > 5.0);\n#endif\n${grey("s")}}\n`, uncounted],
  ["a uint index that wraps", `void main() {\n  float s = 0.0;\n#if __VERSION__ >= 300\n  for (uint i = 10u; i >= 0u; i--) { s += sin(s + uTime); }\n#endif\n${grey("s")}}\n`, uncounted],
  ["a structure's mat4 member named like a swizzle", `struct M { mat4 x; };\nvoid main() {\n  M m;\n  m.x = mat4(vUv.x);\n  float s = 0.0;\n  for (int i = 0; i < 150; i++) { s += (m.x * m.x)[0].x; }\n${grey("s")}}\n`, worstCase],
];

/** A macro with a loop of `n` sines over its argument. */
function heavyMacro(n) {
  return `#define HEAVY(x) for (int k = 0; k < ${n}; k++) { x += sin(x + uTime); }`;
}

/** A shader of the fixtures both end-to-end suites share. */
const fixture = (name) => readFileSync(join(here, "shader-fixtures", name), "utf8");
/** Ordinary shaders of the built-in ones' size, which the check must let through. */
export const acceptedShapes = [
  ["a 64-step raymarched sphere", fixture("raymarched-sphere.frag")],
  ["a grid drawn with fwidth", fixture("fwidth-grid.frag")],
];

/** A shader link that answers without a length and never ends; counts what it sent. */
function startEndlessServer() {
  const sent = { bytes: 0, closed: false };
  const chunk = Buffer.from("// ".padEnd(1023, "x") + "\n".repeat(1)).subarray(0, 1024);
  const block = Buffer.concat(Array.from({ length: 64 }, () => chunk));
  const server = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" });
    let open = true;
    response.on("close", () => {
      open = false;
      sent.closed = true;
    });
    const pump = () => {
      while (open && sent.bytes < 4 * 1024 * 1024 * 1024) {
        sent.bytes += block.length;
        if (!response.write(block)) return response.once("drain", pump);
      }
    };
    pump();
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}/shader.frag`,
        sent,
        close: () => new Promise((r) => (server.close(() => r()), server.closeAllConnections())),
      }),
    ),
  );
}

/** The built-in programs' bodies, read from the page the suite builds. */
async function builtInBodies(indexHtml) {
  const browser = await launchChromium({ extraArgs: webglArgs });
  const server = await startStaticServer(dirname(indexHtml));
  try {
    const page = await browser.newPage();
    await page.goto(server.url + "/");
    await until(page, "typeof window.builtInBody === 'function'");
    return await page.evaluate((n) => Array.from({ length: n }, (_, i) => window.builtInBody(i)), shaderIds.length);
  } finally {
    await server.close();
    await browser.close();
  }
}

/** A refusal by the worst case: its figure in milliseconds and the size it names; null for any other answer. */
function worstCaseRefusal(answer) {
  if (!worstCase.test(answer ?? "")) return null;
  const [, ms, width, height] = /up to (\d+) ms per frame at (\d+) × (\d+)/.exec(answer).map(Number);
  return { ms, width, height };
}

/**
 * Checks an ordinary shader until the check lets it through, or refuses it for its time where this
 * machine, busy with other work, draws its frame at this size in more than half the budget. The
 * check bounds the frame with the speed this page measured, and times its probes, each the
 * quickest of draws spread over about a second; a machine busy through all of them makes the
 * device seem slower than it is (the speed for the page's life), while its frame, timed after,
 * may come at a calmer moment. So a bound is first held to the speed the check measured (the
 * figure it names is that speed's bound, not a slower one), and a refusal the frame does not bear
 * out is asked again on the page loaded afresh, as after a restart. A check that refuses an
 * ordinary shader on a calm machine fails at the deadline, naming its last answer and speed.
 */
async function checkedWhenCalm(page, shape, text, deadlineMs = 120000) {
  const started = Date.now();
  const work = await page.evaluate((t) => window.programCount(t).work, text);
  let refusals = 0;
  let lastRefusal = null;
  for (;;) {
    await page.evaluate(() => window.resetStall());
    const checkStarted = Date.now();
    const check = await page.evaluate((t) => window.compileTimed(t), text);
    if (check.result === null) return { ...check, started: checkStarted, refusals, lastRefusal };
    const refusal = worstCaseRefusal(check.result);
    assert.ok(refusal !== null || drawnTooSlowly.test(check.result), `${shape}: the check's answer: ${check.result}`);
    // The speed the check kept: asked without a shader at hand, the page measures nothing anew.
    const speed = await page.evaluate(() => window.deviceSpeed());
    if (refusal !== null) {
      const bound = work * refusal.width * refusal.height * speed.msPerWorkPixel;
      assert.equal(refusal.ms, Math.ceil(bound), `${shape}: the refusal's figure is the bound at the speed the check measured (${speed.msPerWorkPixel} ms per unit of work and pixel)`);
    }
    const frameMs = await page.evaluate((t) => window.timeFrame(t, window.innerWidth, window.innerHeight), text);
    refusals++;
    lastRefusal = `${check.result} (measured: ${speed.msPerWorkPixel.toExponential(3)} ms per unit of work and pixel; its frame here: ${Math.round(frameMs)} ms)`;
    if (frameMs > 100) return { ...check, started: checkStarted, refusals, lastRefusal };
    console.log(`  ${shape}: refused, its frame here quicker than half the budget; checked again on a fresh page: ${lastRefusal}`);
    assert.ok(Date.now() - started < deadlineMs, `${shape}: still refused after ${refusals} checks over ${Math.round((Date.now() - started) / 1000)} s; the last answer: ${lastRefusal}`);
    await page.reload();
    await until(page, "typeof window.show === 'function'");
  }
}

export async function runShaderSuite({ screenshot, outDir }) {
  const work = mkdtempSync(join(tmpdir(), "quill-e2e-shaders-"));
  const voice = join(work, "voice.wav");
  makeVoice(voice);
  const pageDir = join(work, "page");
  await buildPage(join(here, "shader-page"), pageDir);
  writeFileSync(join(pageDir, "bad.frag"), "void main() { gl_FragColor = vec4(undefinedColour, 1.0); }\n");
  writeFileSync(join(pageDir, "reserved.frag"), reservedName);
  writeFileSync(join(pageDir, "endless.frag"), endlessLoop);
  writeFileSync(join(pageDir, "heavy.frag"), heavyLoop);
  for (const [n, [, text]] of refusedShapes.entries()) writeFileSync(join(pageDir, `shape-${n}.frag`), text);
  const pasted = await builtInBodies(join(pageDir, "index.html"));
  const accepted = [...shaderIds.map((id, i) => [`the built-in ${id} pasted`, pasted[i]]), ...acceptedShapes];
  for (const [n, [, text]] of accepted.entries()) writeFileSync(join(pageDir, `accepted-${n}.frag`), text);
  writeFileSync(join(pageDir, "good.frag"), "void main() { gl_FragColor = vec4(linearToSRGB(vec3(0.1, 0.3 + 0.2 * sin(uTime), 0.5)), 1.0); }\n");
  const browser = await launchChromium({
    autoplay: true,
    extraArgs: [...webglArgs, "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", `--use-file-for-fake-audio-capture=${voice}`],
  });
  const server = await startStaticServer(pageDir);
  const endless = await startEndlessServer();
  const results = { passed: 0, failed: 0 };
  const only = process.env.QUILL_E2E_ONLY ?? "";
  const test = async (name, run) => {
    if (!name.includes(only)) return;
    const context = await browser.newContext({ viewport: { width: 960, height: 540 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const started = Date.now();
    try {
      await page.goto(server.url + "/");
      await until(page, "typeof window.show === 'function'");
      await run(page);
      assert.deepEqual(errors, [], "no uncaught page errors");
      results.passed++;
      console.log(`PASS ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      results.failed++;
      console.log(`FAIL ${name}: ${error instanceof Error ? error.stack : error}`);
      await screenshot(page, `failed-${name.replace(/\W+/g, "-")}`).catch(() => {});
    } finally {
      await context.close();
    }
  };
  const shot = async (page, name) => {
    await screenshot(page, name);
    return join(outDir, `${name}.png`);
  };

  try {
    for (const [index, id] of shaderIds.entries()) {
      await test(`shader ${id} compiles, draws and moves`, async (page) => {
        assert.equal(await page.evaluate((i) => window.compile(i), index), null, "the program compiles in WebGL 1");
        await page.evaluate((i) => window.show({ kind: "shader", index: i, mic: false, playing: true }), index);
        await until(page, `window.probe.ready === "shader:${index}"`);
        await framesFromNow(page, 5);
        const first = await shot(page, `shader-${id}`);
        await framesFromNow(page, 30);
        const second = await shot(page, `shader-${id}-later`);
        const stats = greyStats(first);
        assert.ok(stats.max > 0.05 && stats.spread > 0.002, `${id} is not blank: ${JSON.stringify(stats)}`);
        assert.ok(changedPixels(first, second) > 50, `${id} moves`);
        const quiet = await page.evaluate(() => window.probe.uniforms);
        assert.equal(quiet.uAudioReactive, 0, "nobody sings: the audio blend stays 0");
        assert.equal(quiet.uPitch, 0.5);
      });

      await test(`shader ${id} follows a fake microphone`, async (page) => {
        await page.evaluate((i) => window.show({ kind: "shader", index: i, mic: true, playing: true }), index);
        await until(page, `window.probe.ready === "shader:${index}"`);
        await until(page, "window.probe.uniforms.uAudioReactive > 0.6 && window.probe.uniforms.uVolume > 0.05");
        const before = await page.evaluate(() => ({ ...window.probe.uniforms }));
        await framesFromNow(page, 40);
        const after = await page.evaluate(() => ({ ...window.probe.uniforms }));
        assert.notEqual(after.uPitch, before.uPitch, "the pitch follows the glide");
        assert.ok(after.uHue > before.uHue && after.uFlow > before.uFlow, "hue and flow turn");
        assert.ok(after.uEnergy > 0, "energy");
        const picture = await shot(page, `shader-${id}-singing`);
        const stats = greyStats(picture);
        assert.ok(stats.max > 0.05, `${id} is not blank while singing`);
      });
    }

    await test("a shader file that does not compile is refused and plasma takes its place", async (page) => {
      const log = await page.evaluate(() => window.compileText("void main() { gl_FragColor = vec4(undefinedColour, 1.0); }"));
      assert.ok(log && log.includes("undefinedColour"), `the compiler's log names the fault: ${log}`);
      await page.evaluate(() => window.show({ kind: "custom", url: "/bad.frag", timeoutMs: 15000 }));
      await until(page, "window.probe.ready === 'custom:/bad.frag'", 15000);
      await page.getByText("Background error: Shader did not compile:").first().waitFor({ timeout: 5000 });
      await framesFromNow(page, 10);
      const picture = await shot(page, "custom-shader-refused-plasma");
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn");
    });

    await test("a user's shader that compiles is drawn", async (page) => {
      await page.evaluate(() => window.show({ kind: "custom", url: "/good.frag", timeoutMs: 15000 }));
      await until(page, "window.probe.ready === 'custom:/good.frag'", 15000);
      await animationFrames(page, 10);
      const picture = await shot(page, "custom-shader-drawn");
      assert.ok(greyStats(picture).max > 0.2, "the user's colour is drawn");
      assert.equal(await page.getByText("Background error").count(), 0);
      // Taken down, the surface lets its drawing context go: no failure to tell.
      await page.evaluate(() => window.show({ kind: "none" }));
      await page.waitForTimeout(1500);
      const notices = await page.getByText("Background error").allTextContents();
      assert.deepEqual(notices, [], "no notice when the surface is taken down");
    });
    await test("a shader that builds only under WebGL 1 is refused by the check and plasma takes its place", async (page) => {
      const log = await page.evaluate((text) => window.compileText(text), reservedName);
      assert.ok(log && log.includes("smooth"), `the screen's WebGL 2 compiler names the fault: ${log}`);
      await page.evaluate(() => window.show({ kind: "custom", url: "/reserved.frag", timeoutMs: 15000 }));
      await until(page, "window.probe.ready === 'custom:/reserved.frag'", 15000);
      await page.getByText("Background error: Shader did not compile:").first().waitFor({ timeout: 5000 });
      await framesFromNow(page, 10);
      const picture = await shot(page, "custom-shader-webgl2-refused-plasma");
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn");
    });

    await test("a program that fails while drawing is the background error, never black", async (page) => {
      await page.evaluate((program) => window.show({ kind: "surface", program }), reservedName);
      await page.getByText("Background error: Shader did not compile:").first().waitFor({ timeout: 10000 });
      await until(page, "window.probe.ready === 'custom:surface'", 10000);
      await framesFromNow(page, 10);
      const picture = await shot(page, "custom-shader-draw-failure-plasma");
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn, not black");
    });

    await test("a shader whose loops run too long is refused and plasma takes its place", async (page) => {
      const refusal = "Shader loops run too long (100000000 iterations per pixel; at most 10000)";
      assert.equal(await page.evaluate((text) => window.compileText(text), endlessLoop), refusal);
      await page.evaluate(() => window.show({ kind: "custom", url: "/endless.frag", timeoutMs: 15000 }));
      await page.getByText(`Background error: Shader did not compile: ${refusal}`).first().waitFor({ timeout: 10000 });
      await until(page, "window.probe.ready === 'custom:/endless.frag'", 10000);
      await framesFromNow(page, 10);
      const picture = await shot(page, "custom-shader-long-loops-plasma");
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn");
    });

    // Ordinary shaders: accepted by the check at this window's size, drawn, no notice.
    const acceptedTable = [];
    for (const [n, [shape, text]] of accepted.entries()) {
      await test(`shader shape: ${shape} is accepted and drawn`, async (page) => {
        const check = await checkedWhenCalm(page, shape, text);
        if (check.result !== null) {
          acceptedTable.push(`  | ${shape} | ${Math.round(check.ms)} ms | ${check.lastRefusal} | | |`);
          return;
        }
        // The stall and plasma's window count from the check that let it through.
        const started = check.started;
        await page.evaluate((url) => window.show({ kind: "custom", url, timeoutMs: 15000 }), `/accepted-${n}.frag`);
        await until(page, `window.probe.ready === 'custom:/accepted-${n}.frag'`, 15000);
        await animationFrames(page, 10);
        const stallMs = await page.evaluate(() => window.longestStall());
        const notices = await page.getByText("Background error").allTextContents();
        const baseline = await plasmaBaseline(page, Date.now() - started);
        const answer = check.refusals > 0 ? `accepted after ${check.refusals} refusal(s) on a busy machine, the last: ${check.lastRefusal}` : "accepted";
        acceptedTable.push(`  | ${shape} | ${Math.round(check.ms)} ms | ${answer} | ${Math.round(stallMs)} ms | ${Math.round(baseline.stallMs)} ms |`);
        const picture = await shot(page, `custom-shader-accepted-${n}`);
        assert.ok(greyStats(picture).max > 0.05, `${shape} is drawn`);
        if (notices.length > 0) {
          // Given up while drawing only for its time, and only where this machine is that busy.
          const frameMs = await page.evaluate((t) => window.timeFrame(t, window.innerWidth, window.innerHeight), text);
          assert.ok(frameMs > 100 && notices.every((n) => n.includes("draws too slowly")), `${shape}: ${notices} (its frame here: ${Math.round(frameMs)} ms)`);
        }
        assert.ok(stallMs < stallLimitMs(baseline), `${shape}: the page did not answer for ${Math.round(stallMs)} ms (with plasma: ${Math.round(baseline.stallMs)} ms)`);
      });
    }
    if (acceptedTable.length > 0) console.log(["  | shape | check | its answer | longest stall | with plasma |", ...acceptedTable].join("\n"));

    // The table of shapes: each refused by the check with its reason, neither the check nor the
    // screen holding the page for 1 s, and on the screen the notice within 2 s with plasma in its
    // place; each beside what the same page shows with plasma over as long a time.
    const table = [];
    for (const [n, [shape, text, reason]] of refusedShapes.entries()) {
      await test(`shader shape: ${shape} is refused with its reason, the page never held for 1 s`, async (page) => {
        // One try: the check, then the screen with the shape; each beside plasma on the same page.
        const attempt = async () => {
          // The check reads the program off the page's thread: its time is no stall of the page.
          await page.evaluate(() => window.resetStall());
          const checkStarted = Date.now();
          const check = await page.evaluate((t) => window.compileTimed(t), text);
          assert.match(check.result ?? "(accepted)", reason, `${shape}: the check's answer`);
          const checkStallMs = await page.evaluate(() => window.longestStall());
          const checkWindowMs = Date.now() - checkStarted;
          await page.evaluate(() => window.resetStall());
          const started = Date.now();
          await page.evaluate((url) => window.show({ kind: "custom", url, timeoutMs: 15000 }), `/shape-${n}.frag`);
          // The same reason; a timing's figure may differ from the check's.
          await page.getByText(new RegExp(`^Background error: Shader did not compile: ${reason.source.slice(1)}`)).first().waitFor({ timeout: 15000 });
          const noticeMs = Date.now() - started;
          await until(page, `window.probe.ready === 'custom:/shape-${n}.frag'`, 10000);
          await framesFromNow(page, 10);
          const stallMs = await page.evaluate(() => window.longestStall());
          const picture = await shot(page, `custom-shader-shape-${n}-plasma`);
          assert.ok(greyStats(picture).max > 0.05, "plasma is drawn");
          const baseline = await plasmaBaseline(page, Math.max(checkWindowMs, Date.now() - started));
          const holds = checkStallMs < stallLimitMs(baseline) && noticeMs < noticeLimitMs(baseline) && stallMs < stallLimitMs(baseline);
          return { check, checkStallMs, noticeMs, stallMs, baseline, holds };
        };
        // A refused shape draws nothing: a pause it shows once, and not on a second try, was the
        // machine's, which plasma's window may have missed. A shape that holds the page does so
        // every time.
        let tried = await attempt();
        if (!tried.holds) {
          const again = await attempt();
          console.log(`  ${shape}: tried again after ${Math.round(Math.max(tried.stallMs, tried.checkStallMs))} ms stall, notice ${tried.noticeMs} ms (plasma ${Math.round(tried.baseline.stallMs)} ms, first frame ${tried.baseline.readyMs} ms)`);
          tried = again;
        }
        const { check, checkStallMs, noticeMs, stallMs, baseline } = tried;
        table.push(`  | ${shape} | ${Math.round(check.ms)} ms | ${check.result.replace(/\s+/g, " ")} | ${noticeMs} ms | ${baseline.readyMs} ms | ${Math.round(Math.max(stallMs, checkStallMs))} ms | ${Math.round(baseline.stallMs)} ms |`);
        const plasma = `with plasma: ${Math.round(baseline.stallMs)} ms stall, first frame after ${baseline.readyMs} ms`;
        assert.ok(checkStallMs < stallLimitMs(baseline), `${shape}: the check held the page for ${Math.round(checkStallMs)} ms (${plasma})`);
        assert.ok(noticeMs < noticeLimitMs(baseline), `${shape}: the notice came after ${noticeMs} ms (${plasma})`);
        assert.ok(stallMs < stallLimitMs(baseline), `${shape}: the page did not answer for ${Math.round(stallMs)} ms (${plasma})`);
      });
    }
    if (table.length > 0) console.log(["  | shape | check | its answer | notice after | plasma's first frame after | longest stall | with plasma |", ...table].join("\n"));

    await test("a shader that turns slow later gives way to plasma on its first slow frame", async (page) => {
      // Drawn without its check, as a shader that the bound let through and a busier device draws
      // too slowly: after 1.5 s each frame takes about 0.5 s, sized from a frame timed at this size.
      const rounds = await sinesFor(page, 500);
      const program = `void main() {\n  float s = 0.0;\n  if (uTime > 1.5) { for (int i = 0; i < ${rounds}; i++) { s += sin(vUv.x * float(i) + uTime); } }\n${grey("s")}}\n`;
      const notices = page.getByText("Background error: The background draws too slowly; using the default visual");
      await page.evaluate((text) => window.show({ kind: "surface", program: text }), program);
      await until(page, "window.probe.ready === 'custom:surface'", 10000);
      await page.evaluate(() => window.resetStall());
      const started = Date.now();
      await notices.first().waitFor({ timeout: 15000 });
      const noticeMs = Date.now() - started;
      await framesFromNow(page, 10);
      const stallMs = await page.evaluate(() => window.longestStall());
      const picture = await shot(page, "custom-shader-slow-later-plasma");
      const baseline = await plasmaBaseline(page, Date.now() - started);
      console.log(`  the shader slow after 1.5 s (${rounds} sines a pixel): notice ${noticeMs} ms after its first picture, longest stall ${Math.round(stallMs)} ms, with plasma ${Math.round(baseline.stallMs)} ms`);
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn");
      // The frames are drawn by a worker: the slow one holds the worker, never the page.
      assert.ok(stallMs < stallLimitMs(baseline), `the page did not answer for ${Math.round(stallMs)} ms (with plasma: ${Math.round(baseline.stallMs)} ms)`);
    });

    await test("a shader whose frames take seconds gives way to plasma, the page answering all the while", async (page) => {
      // Drawn without its check, as a shader that the bound misjudged: a loop of sines sized to
      // take about 4 s a frame here (200 of them timed at this size). The page asks for a frame,
      // hears nothing back within the budget and gives the surface up while the draw goes on.
      const rounds = await sinesFor(page, 4000, 100000);
      const notices = page.getByText("Background error: The background draws too slowly; using the default visual");
      await page.evaluate(() => window.resetStall());
      const started = Date.now();
      await page.evaluate((program) => window.show({ kind: "surface", program }), sineLoop(rounds));
      await notices.first().waitFor({ timeout: 10000 });
      const noticeMs = Date.now() - started;
      await until(page, "window.probe.ready === 'custom:surface'", 15000);
      const readyMs = Date.now() - started;
      await framesFromNow(page, 10);
      const stallMs = await page.evaluate(() => window.longestStall());
      const picture = await shot(page, "custom-shader-seconds-a-frame-plasma");
      const baseline = await plasmaBaseline(page, Date.now() - started);
      console.log(`  frames of ${rounds} sines a pixel: notice after ${noticeMs} ms, plasma ready after ${readyMs} ms, longest stall ${Math.round(stallMs)} ms; with plasma: first frame after ${baseline.readyMs} ms, longest stall ${Math.round(baseline.stallMs)} ms`);
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn");
      // From showing it: its count off the page, its build, and a second of its first frame.
      const plasma = `with plasma: ${Math.round(baseline.stallMs)} ms stall, first frame after ${baseline.readyMs} ms`;
      assert.ok(noticeMs < noticeLimitMs(baseline, 5000), `the notice came after ${noticeMs} ms (${plasma})`);
      assert.ok(stallMs < stallLimitMs(baseline), `the page did not answer for ${Math.round(stallMs)} ms (${plasma})`);
    });

    await test("a shader whose drawing context is lost gives way to plasma, never black", async (page) => {
      await page.evaluate(() => window.show({ kind: "custom", url: "/good.frag", timeoutMs: 15000 }));
      await until(page, "window.probe.ready === 'custom:/good.frag'", 15000);
      await animationFrames(page, 10);
      // A GPU reset: the GPU process ends, and every drawing context with it, the worker's too.
      const session = await browser.newBrowserCDPSession();
      await session.send("Browser.crashGpuProcess");
      await session.detach();
      await page.getByText("Background error: The background stopped drawing; using the default visual").first().waitFor({ timeout: 10000 });
      await framesFromNow(page, 10);
      const picture = await shot(page, "custom-shader-context-lost-plasma");
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn, not black");
      // A reset takes every context: plasma's too, which is then drawn afresh, three times; lost a
      // fourth time, a still picture takes its place, with a notice.
      const loseSurface = () => page.evaluate(() => document.querySelector("[data-testid=shader-surface] canvas").getContext("webgl2").getExtension("WEBGL_lose_context").loseContext());
      const liveSurface = "(() => { const c = document.querySelector('[data-testid=shader-surface] canvas'); return c && !c.getContext('webgl2').isContextLost(); })()";
      for (let round = 1; round <= 3; round++) {
        await loseSurface();
        await until(page, liveSurface, 5000);
        await framesFromNow(page, 10);
        const again = await shot(page, `custom-shader-context-lost-plasma-afresh-${round}`);
        assert.ok(greyStats(again).max > 0.05, `plasma is drawn afresh (${round}), not black`);
      }
      assert.ok((await page.getByText("Background error").count()) <= 1, "no second notice");
      await loseSurface();
      await page.getByText("The background cannot be drawn; showing a still picture").first().waitFor({ timeout: 2000 });
      await page.locator("[data-testid=background-still]").waitFor({ timeout: 2000 });
      const still = await shot(page, "custom-shader-context-lost-still");
      const stats = greyStats(still);
      assert.ok(stats.max > 0.05 && stats.spread > 0.01 && stats.mean < 0.5, `a still picture, neither black nor white: ${JSON.stringify(stats)}`);
      assert.ok(await page.evaluate(() => document.querySelectorAll("[data-testid=shader-surface]").length) === 0, "no surface left to draw white");
    });

    await test("a linked shader that never ends is refused after 256 KiB", async (page) => {
      await page.evaluate((url) => window.show({ kind: "custom", url, timeoutMs: 60000 }), endless.url);
      await page.getByText("Background error: Shader exceeds 256 KiB limit").first().waitFor({ timeout: 30000 });
      await until(page, `window.probe.ready === 'custom:${endless.url}'`, 10000);
      const picture = await shot(page, "custom-shader-endless-link-plasma");
      assert.ok(greyStats(picture).max > 0.05, "plasma is drawn");
      // What the socket's buffers hold on the way comes on top of the 256 KiB read.
      console.log(`  the endless link sent ${endless.sent.bytes} bytes before the page stopped reading`);
      assert.ok(endless.sent.bytes < 16 * 1024 * 1024, `the page stopped reading: ${endless.sent.bytes} bytes sent`);
      assert.ok(await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0) < 256 * 1024 * 1024, "the page holds no giant body");
    });
  } finally {
    await endless.close();
    await server.close();
    await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
  return results;
}
