// Runs the end-to-end suites against the built bundle and prints "e2e: N passed, N failed,
// N skipped". A suite whose server or stand-in is not there does not run: each of its tests is
// printed as "SKIP e2e <name>: <reason>" and counted as skipped, which scripts/run-tests refuses.
// Screenshots go to client/e2e/out/; each one is named in the output as it is saved, so that a CI
// log says where to find it.
import { mkdirSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./chromium.mjs";
import { startStaticServer } from "./static-server.mjs";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { facadeTests } from "./facade.mjs";
import { keyboardWalkTests } from "./keyboardWalk.mjs";
import { facadeServerPath, startFacadeServer } from "./facade-server.mjs";
import { plexFakePath, plexTests, startPlexFake } from "./plex.mjs";
import { mediaFakePath, mediaServerTests, startMediaFake } from "./mediaServers.mjs";
import { makeFixtureLibrary } from "./fixtures.mjs";
import { phoneServerPath, phoneTests, startPhoneServer } from "./phone.mjs";
import { smokeTests } from "./smoke.mjs";
import { runMicCaptureSuite } from "./micCapture.mjs";
import { runShaderSuite } from "./shaders.mjs";
import { singingTests } from "./singing.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(here, "out");
mkdirSync(outDir, { recursive: true });

const repoRoot = join(here, "..", "..");
let screenshots = 0;

async function saveScreenshot(page, name) {
  const path = join(outDir, `${name}.png`);
  await page.screenshot({ path });
  screenshots += 1;
  console.log(`  screenshot ${relative(repoRoot, path)}`);
}

// QUILL_E2E_ONLY, when set, runs only the tests whose names contain it (while working on them).
const only = process.env.QUILL_E2E_ONLY ?? "";

async function runSuite(browser, baseUrl, tests, extra = {}) {
  let passed = 0;
  let failed = 0;
  for (const test of tests.filter((entry) => entry.name.includes(only))) {
    const context = await browser.newContext({ viewport: test.viewport ?? { width: 1366, height: 800 }, locale: test.locale ?? "en-US" });
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    const started = Date.now();
    try {
      await test.run({ page, baseUrl, ...extra, screenshot: (name) => saveScreenshot(page, name) });
      if (pageErrors.length > 0) throw new Error(`uncaught page errors: ${pageErrors.join(" | ")}`);
      passed += 1;
      console.log(`PASS ${test.name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${test.name}: ${error instanceof Error ? error.stack : error}`);
      await saveScreenshot(page, `failed-${test.name.replace(/\W+/g, "-")}`).catch(() => {});
    } finally {
      await context.close();
    }
  }
  return { passed, failed };
}

const browser = await launchChromium();
const totals = { passed: 0, failed: 0, skipped: 0 };

function skipSuite(tests, reason) {
  for (const test of tests.filter((entry) => entry.name.includes(only))) {
    totals.skipped += 1;
    console.log(`SKIP e2e ${test.name}: ${reason}`);
  }
}
try {
  const server = await startStaticServer(join(here, "..", "dist"));
  try {
    const result = await runSuite(browser, server.url, smokeTests);
    totals.passed += result.passed;
    totals.failed += result.failed;
  } finally {
    await server.close();
  }
  // Each facade and phone test starts a server of its own and mostly waits on it and on the
  // page, so two run at a time. A worker keeps its own fixture library, in case a test writes to it.
  const pooled = [];
  const binary = facadeServerPath();
  if (!binary) {
    skipSuite([...facadeTests, ...singingTests, ...keyboardWalkTests, ...plexTests, ...mediaServerTests], "QUILL_FACADE_TEST_SERVER is not set");
  } else if (!existsSync(binary)) {
    totals.failed += 1;
    console.log(`FAIL facade suite: no facade test server at ${binary}`);
  } else {
    const plexBinary = plexFakePath();
    if (!plexBinary) skipSuite(plexTests, "no Plex stand-in (QUILL_PLEX_FAKE_SERVER, or build/client/e2e/server/plex_fake_server)");
    const mediaBinary = mediaFakePath();
    if (!mediaBinary) skipSuite(mediaServerTests, "no Jellyfin and Subsonic stand-ins (QUILL_MEDIA_FAKE_SERVER, or build/client/e2e/server/media_fake_server)");
    for (const test of [...facadeTests, ...singingTests, ...keyboardWalkTests, ...(plexBinary ? plexTests : []), ...(mediaBinary ? mediaServerTests : [])].filter((entry) => entry.name.includes(only))) {
      pooled.push(async (worker) => {
        // Each test gets a fresh data folder and server, so tests do not see each other's state.
        const baseDir = mkdtempSync(join(tmpdir(), "quill-e2e-data-"));
        // The Plex tests get their stand-ins, and the facade is pointed at them; the Jellyfin and
        // Navidrome tests get theirs, whose addresses the tests type in.
        const plex = test.plex ? await startPlexFake(plexBinary) : null;
        const media = test.media ? await startMediaFake(mediaBinary) : null;
        // A test whose data folder holds what the server reads when it starts writes it first.
        test.prepare?.(baseDir);
        const server = await startFacadeServer({ binary, dist: join(here, "..", "dist"), baseDir, vendorReady: test.vendorReady, env: plex?.env });
        try {
          return await runSuite(browser, server.url, [test], { libraryDir: worker.libraryDir(), plex, media, baseDir, outDir });
        } finally {
          await server.close();
          await plex?.close();
          await media?.close();
          rmSync(baseDir, { recursive: true, force: true });
        }
      });
    }
  }
  const phoneBinary = phoneServerPath();
  if (!phoneBinary) {
    skipSuite(phoneTests, "QUILL_PHONE_TEST_SERVER is not set");
  } else {
    // A fresh server and library for each test: the queue lives in the server's process.
    for (const test of phoneTests.filter((entry) => entry.name.includes(only))) {
      pooled.push(async () => {
        const dataDir = mkdtempSync(join(tmpdir(), "quill-e2e-phone-"));
        const server = await startPhoneServer(phoneBinary, dataDir, join(here, "..", "dist"));
        try {
          return await runSuite(browser, server.url, [test], { server, browser });
        } finally {
          await server.close();
          rmSync(dataDir, { recursive: true, force: true });
        }
      });
    }
  }
  const workers = Array.from({ length: 2 }, () => {
    let libraryDir = null;
    return {
      libraryDir: () => (libraryDir ??= makeFixtureLibrary(mkdtempSync(join(tmpdir(), "quill-e2e-library-")))),
      cleanUp: () => libraryDir && rmSync(libraryDir, { recursive: true, force: true }),
    };
  });
  try {
    // Both workers end before the libraries and the browser go, even when one of them fails.
    const outcomes = await Promise.allSettled(workers.map(async (worker) => {
      for (let job = pooled.shift(); job; job = pooled.shift()) {
        const result = await job(worker);
        totals.passed += result.passed;
        totals.failed += result.failed;
      }
    }));
    const failure = outcomes.find((outcome) => outcome.status === "rejected");
    if (failure) throw failure.reason;
  } finally {
    for (const worker of workers) worker.cleanUp();
  }
} finally {
  await browser.close();
}
{
  const result = await runMicCaptureSuite();
  totals.passed += result.passed;
  totals.failed += result.failed;
}
{
  const result = await runShaderSuite({ screenshot: saveScreenshot, outDir });
  totals.passed += result.passed;
  totals.failed += result.failed;
}
console.log(`e2e: ${screenshots} screenshots in ${relative(repoRoot, outDir)}/`);
console.log(`e2e: ${totals.passed} passed, ${totals.failed} failed, ${totals.skipped} skipped`);
process.exit(totals.failed === 0 ? 0 : 1);
