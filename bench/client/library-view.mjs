// Front-end benchmark in Chromium: with a 100,000-song library, the time from navigation start
// to the first page of songs drawn, and the frame times while scrolling through 2,000 songs.
// The backend here is a synthetic command server on 127.0.0.1 that pages through 100,000 song
// records the way load_songs does; point BENCH_BACKEND at the facade test server to measure the
// whole road instead. Targets: first page ≤ 1 s, p95 frame < 16.7 ms. The menu is one of a
// library this size (5,000 artists, 22,000 albums, 3,000 folders), and then one of a million
// songs (50,000 artists, 250,000 folders); the longest task of the main thread while the page and
// the menu load, and when the artists or the folders are opened (target ≤ 50 ms), says whether
// the menu blocks the window. With the million songs' menu, the first page and the longest task
// while the view opens are also given beside the view opened over a one-song library's menu; the
// task from a trace, in wall-clock and CPU time, of all the page's tasks (its own start among them)
// and of those from the menu's request on.
import { createServer } from "node:http";
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../client/e2e/chromium.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// BENCH_DIST: another build of the front end, for a before/after in the same minutes.
const dist = process.env.BENCH_DIST ?? join(here, "..", "..", "client", "dist");
const librarySize = 100000;
const scrollTarget = 2000;

const song = (i) => ({
  path: `/music/artist-${i % 500}/song-${i}.mp3`,
  file_hash: i.toString(16).padStart(32, "0"),
  title: `Song ${i}`,
  artist: `Artist ${i % 500}`,
  album: `Album ${i % 2000}`,
  duration_secs: 120 + (i % 180),
  album_art_path: null,
  is_analyzed: i % 3 === 0,
  language: i % 3 === 0 ? "en" : null,
  transcript_source: i % 3 === 0 ? "Lyrics" : null,
  key: "C",
  override_key: null,
  tempo: 1,
  key_offset: 0,
  is_video: false,
  usdx: null,
  origin: { kind: "local_file" },
  no_stems: false,
});

const menuItem = (value, label, count, depth) => ({ value, label, count, queuedCount: 0, analysingCount: 0, analysedCount: Math.floor(count / 3), ...(depth === undefined ? {} : { depth }) });
/** A menu of `artists` artists, `albums` albums spread over them, and `folders` folders, a third of them at the top with two below each. */
const makeMenu = (artists, albums, folders) => ({
  hot: [menuItem("all", "all", librarySize), menuItem("analysed", "analysed", 33334)],
  no_metadata: [],
  artists: Array.from({ length: artists }, (_, i) => menuItem(`Artist ${i}`, `Artist ${i}`, 20)),
  albums: Array.from({ length: albums }, (_, i) => menuItem(`Artist ${i % artists}\u001fAlbum ${i}`, `Album ${i}`, 4)),
  playlists: [menuItem("p1", "Mix", 50)],
  folders: Array.from({ length: folders }, (_, i) => (i % 3 === 0 ? menuItem(`/music/f${i}`, `f${i}`, 30, 0) : menuItem(`/music/f${i - (i % 3)}/s${i}`, `s${i}`, 10, 1))),
});
// The menu's answer as text, made once: the large one is tens of megabytes.
const menuText = (menu) => JSON.stringify(menu);
const menus = {
  small: { label: "5,000 artists, 22,000 albums, 3,000 folders", text: menuText(makeMenu(5000, 22000, 3000)) },
  // The size of bench_library's menu at 1M songs.
  large: { label: "50,000 artists, 212,216 albums, 250,000 folders", text: null },
};
let menu = menus.small;

const answers = {
  is_ready: () => true,
  load_config: () => ({ library_source: { kind: "folder", path: "/music" }, song_list_view: "table" }),
  load_songs_meta: () => ({ count: librarySize, folder: "/music", processed_count: librarySize, songs_count: librarySize, videos_count: 0, analyzed_count: 33334 }),
  load_analysis_queue: () => ({ entries: {} }),
  load_library_menu_items: () => menu.text,
  calculate_cache_stats: () => ({ songs_bytes: 0, videos_bytes: 0, models_bytes: 0, other_bytes: 0, clearable_videos_bytes: 0 }),
  load_profiles: () => ({ active: null, profiles: [], scores: [] }),
  load_playback_queue: () => [],
  load_songs: ({ params }) => {
    const processed = [];
    for (let i = params.skip; i < Math.min(librarySize, params.skip + params.take); i += 1) processed.push(song(i));
    return { folder: "/music", count: librarySize, processed, processed_count: librarySize, analyzed_count: 33334, analysis_busy_count: 0 };
  },
};

function startBackend() {
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname.startsWith("/api/cmd/")) {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        const answer = answers[url.pathname.slice("/api/cmd/".length)];
        if (!answer) {
          response.writeHead(404, { "Content-Type": "text/plain" }).end("unknown command");
          return;
        }
        const value = answer(JSON.parse(body || "{}"));
        response.writeHead(200, { "Content-Type": "application/json" }).end(typeof value === "string" ? value : JSON.stringify(value));
      });
      return;
    }
    const file = normalize(join(dist, url.pathname));
    const path = file.startsWith(dist) && existsSync(file) && statSync(file).isFile() ? file : join(dist, "index.html");
    response.writeHead(200, { "Content-Type": { ".js": "text/javascript", ".css": "text/css", ".html": "text/html" }[extname(path)] ?? "application/octet-stream" });
    createReadStream(path).pipe(response);
  });
  server.on("upgrade", (_request, socket) => socket.destroy());
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

/**
 * CPU time of the renderer's main thread, found by its name: when the page has little to do, the
 * compositor's thread is busier and is not what is measured.
 */
function mainThreadCpuMs(events) {
  const names = new Map();
  for (const event of events) if (event.ph === "M" && event.name === "thread_name") names.set(`${event.pid}:${event.tid}`, event.args?.name);
  const threads = new Map();
  for (const event of events) {
    if (event.ph !== "X" || event.name !== "RunTask") continue;
    const key = `${event.pid}:${event.tid}`;
    if (names.get(key) !== "CrRendererMain") continue;
    const entry = threads.get(key) ?? { wall: 0, cpu: 0 };
    entry.wall += event.dur ?? 0;
    entry.cpu += event.tdur ?? 0;
    threads.set(key, entry);
  }
  const busiest = [...threads.values()].sort((a, b) => b.wall - a.wall)[0];
  return busiest ? busiest.cpu / 1000 : NaN;
}

/**
 * Where the frames of a traced pass go: the wall time of each of the renderer main thread's frame
 * tasks (a task of over 3 ms while scrolling is a frame's script, style, layout and paint), and the
 * compositor threads' busy time a frame (the renderer's and the display compositor's, which draws
 * in software here). A late frame whose main-thread task fitted in a frame was held up elsewhere.
 */
function frameTasks(events, frames) {
  const names = new Map();
  for (const event of events) if (event.ph === "M" && event.name === "thread_name") names.set(`${event.pid}:${event.tid}`, event.args?.name);
  const main = [];
  let compositors = 0;
  for (const event of events) {
    if (event.ph !== "X" || event.name !== "RunTask") continue;
    const name = names.get(`${event.pid}:${event.tid}`);
    if (name === "CrRendererMain" && (event.dur ?? 0) > 3000) main.push(event.dur / 1000);
    else if (name === "Compositor" || name === "VizCompositorThread") compositors += (event.dur ?? 0) / 1000;
  }
  // The main thread's CPU time a frame by stage: what a change to the rows' markup or styles moves.
  const stages = { FunctionCall: "script", UpdateLayoutTree: "style", Layout: "layout", PrePaint: "prepaint", Paint: "paint", Layerize: "layerize", Commit: "commit" };
  const stageMs = Object.fromEntries(Object.values(stages).map((stage) => [stage, 0]));
  for (const event of events) {
    const stage = stages[event.name];
    if (event.ph !== "X" || !stage || names.get(`${event.pid}:${event.tid}`) !== "CrRendererMain") continue;
    stageMs[stage] += (event.tdur ?? event.dur ?? 0) / 1000 / Math.max(1, frames);
  }
  return { main, compositorsPerFrame: compositors / Math.max(1, frames), stageMs };
}

/**
 * The frames Chromium itself counted as dropped in a trace, from its frame reporter: of every
 * frame the display began while the list scrolled, those that showed nothing new in time.
 */
function droppedFrames(events) {
  const states = events.filter((e) => e.name === "PipelineReporter" && e.ph === "b" && !e.args?.frame_reporter?.frame_type).map((e) => e.args?.frame_reporter?.state);
  return { dropped: states.filter((state) => state === "STATE_DROPPED").length, frames: states.length };
}

// A frame that took more than one and a half display frames: one was dropped.
const lateShare = (values) => (100 * values.filter((v) => v > 25).length) / Math.max(1, values.length);

/**
 * Frame intervals in whole display refreshes. Each is timed from the frames' own start times (the
 * animation-frame timestamps, which fall on the display's ticks), but the page's clock is coarsened
 * to 0.1 ms, so a frame that came in time reads 16.6 to 16.8 ms; a percentile of the raw values
 * near one refresh would say more of the clock than of the frames. No frame comes sooner than one
 * refresh after the last: the refresh is the mean of the intervals about as short as the shortest,
 * and an interval a tenth of a refresh longer than a whole number of them counts as the next.
 */
function inRefreshes(durations) {
  const tick = percentile(durations, 5);
  const single = durations.filter((d) => Math.abs(d - tick) < tick / 20);
  const refresh = single.reduce((sum, d) => sum + d, 0) / Math.max(1, single.length);
  return durations.map((d) => Math.max(1, Math.ceil(d / refresh - 0.1)) * refresh);
}

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((p / 100) * values.length))];

/** A page that records the main thread's long tasks (over 50 ms). */
async function newMeasuredPage(browser) {
  const page = await browser.newPage({ viewport: { width: 1366, height: 800 } });
  await page.addInitScript(() => {
    window.__longTasks = [];
    // The first page's time is that of the frame that draws its first row, taken in the page: a
    // call from the driver queues behind whatever the page does next (the menu's answer).
    new MutationObserver((_records, observer) => {
      if (!document.querySelector('[data-song-index="0"]')) return;
      observer.disconnect();
      requestAnimationFrame(() => (window.__firstRowDrawn = performance.now()));
    }).observe(document, { subtree: true, childList: true });
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  return page;
}

/**
 * The first page's time from navigation start: the frame that drew its first row, and beside it
 * the moment the driver saw the row (which waits for the page's next turn).
 */
async function firstPageTimes(page) {
  await page.locator('[data-song-index="0"]').waitFor({ timeout: 30000 });
  const seen = await page.evaluate(() => performance.now());
  await page.waitForFunction(() => window.__firstRowDrawn !== undefined, null, { timeout: 30000 });
  return { drawn: await page.evaluate(() => window.__firstRowDrawn), seen };
}

/** The longest task since the last call (0 when none was over 50 ms). */
const longestTask = (page) => page.evaluate(() => Math.max(0, ...window.__longTasks.splice(0)));

/**
 * Opens a section of the menu as a person would, waits for its entries and half a second more,
 * and gives the longest task meanwhile; then closes it again. The entries are told by their number
 * alone, so that a menu the bench did not make (BENCH_BACKEND) is measured too.
 */
async function openSection(page, header) {
  const headerButton = page.locator(".main-navigation .menu-header", { hasText: header }).first();
  const closed = await page.locator(".main-navigation .menu-label").count();
  const drawn = (more) => page.waitForFunction(([closed, more]) => document.querySelectorAll(".main-navigation .menu-label").length > closed === more, [closed, more], { timeout: 300000 });
  await headerButton.click({ timeout: 300000 });
  await drawn(true);
  await page.waitForTimeout(500);
  const task = await longestTask(page);
  await headerButton.click({ timeout: 300000 });
  await drawn(false);
  await page.waitForTimeout(300);
  await longestTask(page);
  return task;
}

/**
 * The longest main-thread task in a trace of a page opening, of all and of those from the menu's
 * request on, each as wall-clock and CPU milliseconds: a task's wall time grows with the
 * machine's load, its CPU time does not. The opening page's renderer is the one that asks for
 * its menu: the browser's own pages have renderers that may be busier.
 */
function openingTasks(events) {
  const names = new Map();
  for (const event of events) if (event.ph === "M" && event.name === "thread_name") names.set(`${event.pid}:${event.tid}`, event.args?.name);
  const threads = new Map();
  for (const event of events) {
    const thread = `${event.pid}:${event.tid}`;
    if (event.ph !== "X" || event.name !== "RunTask" || names.get(thread) !== "CrRendererMain") continue;
    if (!threads.has(thread)) threads.set(thread, []);
    threads.get(thread).push({ at: event.ts, wall: (event.dur ?? 0) / 1000, cpu: (event.tdur ?? 0) / 1000 });
  }
  const busy = (tasks) => tasks.reduce((sum, task) => sum + task.wall, 0);
  // The page's renderer is the process that asked for the menu: the page the bench keeps open
  // meanwhile polls too, but has its menu. The busiest when none is found.
  const menuRequest = events.find((event) => event.name === "ResourceSendRequest" && String(event.args?.data?.url ?? "").includes("load_library_menu_items"));
  const own = menuRequest ? [...threads.entries()].find(([thread]) => thread.startsWith(`${menuRequest.pid}:`))?.[1] : undefined;
  const tasks = own ?? [...threads.values()].sort((a, b) => busy(b) - busy(a))[0] ?? [];
  const menuSent = menuRequest?.ts;
  const longest = (list) => list.reduce((best, task) => (task.wall > best.wall ? task : best), { wall: 0, cpu: 0 });
  return { all: longest(tasks), menu: longest(menuSent === undefined ? [] : tasks.filter((task) => task.at >= menuSent)) };
}

/**
 * The view opened over `chosen` as the menu, traced: the first page's time from navigation start,
 * and the longest main-thread task from then until the menu is drawn and half a second more, of
 * all and of those from the menu's request on (the menu's own: the page's start is before it).
 */
async function openView(browser, chosen) {
  menu = chosen;
  const page = await newMeasuredPage(browser);
  const traceDir = mkdtempSync(join(tmpdir(), "quill-bench-"));
  try {
    const tracePath = join(traceDir, "trace.json");
    await browser.startTracing(page, { path: tracePath, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
    await page.goto(backend.url + "/");
    const { drawn: firstPage, seen: firstPageSeen } = await firstPageTimes(page);
    await page.locator(".main-navigation .menu-header").nth(1).waitFor({ timeout: 300000 });
    await page.waitForTimeout(500);
    await browser.stopTracing();
    const tasks = openingTasks(JSON.parse(readFileSync(tracePath, "utf8")).traceEvents);
    // Those long tasks are counted from the trace: the sections opened next count only their own.
    await longestTask(page);
    return { page, firstPage, firstPageSeen, ...tasks };
  } finally {
    rmSync(traceDir, { recursive: true, force: true });
  }
}

/** The floor's menu: that of a library of one song (every section of the menu drawn). */
const emptyMenu = { label: "a one-song library's", text: menuText(makeMenu(1, 1, 1)) };

/**
 * The menu of bench_library's size at 1M songs: the view opened over it beside the view opened
 * over a one-song library's menu, in turns (the floor, measured in the same minutes), then its two
 * large sections opened.
 */
async function measureLargeMenu(browser) {
  menus.large.text ??= menuText(makeMenu(50000, 212216, 250000));
  const rounds = [];
  try {
    for (let round = 0; round < 3; round += 1) {
      const floor = await openView(browser, emptyMenu);
      await floor.page.close();
      const large = await openView(browser, menus.large);
      rounds.push({ floor, large });
      if (round < 2) await large.page.close();
    }
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const last = rounds[rounds.length - 1].large.page;
    const artists = await openSection(last, /artist/i);
    const folders = await openSection(last, /folder/i);
    await last.close();
    const medianTask = (side, part) => ({ wall: median(rounds.map((r) => r[side][part].wall)), cpu: median(rounds.map((r) => r[side][part].cpu)) });
    return {
      load: medianTask("large", "all"),
      floorLoad: medianTask("floor", "all"),
      menuTask: medianTask("large", "menu"),
      floorMenuTask: medianTask("floor", "menu"),
      firstPage: median(rounds.map((r) => r.large.firstPage)),
      firstPageSeen: median(rounds.map((r) => r.large.firstPageSeen)),
      floorFirstPage: median(rounds.map((r) => r.floor.firstPage)),
      ratio: median(rounds.map((r) => r.large.firstPage / r.floor.firstPage)),
      artists,
      folders,
      megabytes: menus.large.text.length / 1e6,
    };
  } finally {
    menu = menus.small;
  }
}

const backend = process.env.BENCH_BACKEND ? { url: process.env.BENCH_BACKEND, close: () => undefined } : await startBackend();
const browser = await launchChromium();
try {
  const page = await newMeasuredPage(browser);
  await page.goto(backend.url + "/");
  const { drawn: firstPage, seen: firstPageSeen } = await firstPageTimes(page);
  // The menu drawn, then its artists and folders opened as a person would and closed again, so
  // that the scrolling below is measured with the menu as it starts.
  await page.locator(".main-navigation .menu-header").nth(1).waitFor({ timeout: 60000 });
  await page.waitForTimeout(500);
  const menuLoadTask = await longestTask(page);
  const artistsOpenTask = await openSection(page, /artist/i);
  const foldersOpenTask = await openSection(page, /folder/i);

  // Scroll the list down until 2,000 songs are loaded, recording every frame's duration.
  const frames = await page.evaluate(async (target) => {
    const scroller = document.querySelector(".song-scroller");
    const durations = [];
    let last = performance.now();
    let running = true;
    const tick = (now) => {
      durations.push(now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const deadline = performance.now() + 120000;
    const loaded = () => Number(scroller.dataset.songCount);
    while (loaded() < target && performance.now() < deadline) {
      scroller.scrollTop += 400;
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
    running = false;
    return { durations: durations.slice(1), loaded: loaded() };
  }, scrollTarget);

  // Then scroll through the 2,000 loaded songs again, with no page to fetch: the cost of scrolling alone.
  // `step` pixels a frame: 400 is a fast fling, 40 a wheel's pace (a new row every frame or so).
  const rescroll = (step = 400, maxFrames = Infinity) => page.evaluate(async ([step, maxFrames]) => {
    const scroller = document.querySelector(".song-scroller");
    scroller.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
    // Timed, as the first pass is, from each frame's start: the time the awaiting code resumes also
    // counts the scroll handlers that ran before it in the frame, which vary from frame to frame.
    const frameStart = () => new Promise((r) => requestAnimationFrame((time) => r(time)));
    const durations = [];
    let last = await frameStart();
    while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1 && durations.length < maxFrames) {
      scroller.scrollTop += step;
      const now = await frameStart();
      durations.push(now - last);
      last = now;
    }
    return durations;
  }, [step, maxFrames]);
  const again = await rescroll();

  // Frame times are wall-clock times and grow on a machine busy with other work; the main thread's
  // own CPU time for each frame of a third pass (from a trace) does not.
  const traceDir = mkdtempSync(join(tmpdir(), "quill-bench-"));
  let cpuPerFrame = NaN;
  let slowCpuPerFrame = NaN;
  let fastFrames = { main: [], compositorsPerFrame: NaN, stageMs: {} };
  const dropped = {};
  try {
    const traced = async (step, maxFrames) => {
      const tracePath = join(traceDir, "trace.json");
      await browser.startTracing(page, { path: tracePath, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame"] });
      const durations = await rescroll(step, maxFrames);
      await browser.stopTracing();
      const events = JSON.parse(readFileSync(tracePath, "utf8")).traceEvents;
      if (step === 400) fastFrames = frameTasks(events, durations.length);
      dropped[step] = droppedFrames(events);
      return mainThreadCpuMs(events) / durations.length;
    };
    cpuPerFrame = await traced(400, Infinity);
    slowCpuPerFrame = await traced(40, 300);
  } catch (error) {
    console.log(`library_view.trace_failed ${error instanceof Error ? error.message.split("\n")[0] : error}`);
  } finally {
    rmSync(traceDir, { recursive: true, force: true });
  }

  const scrolled = inRefreshes(frames.durations);
  const rescrolled = inRefreshes(again);
  console.log(`library_view.first_page_ms ${firstPage.toFixed(0)} (target <= 1000; the driver saw it at ${firstPageSeen.toFixed(0)})`);
  // With a backend of its own the bench does not know the menu's size.
  const large = process.env.BENCH_BACKEND ? null : await measureLargeMenu(browser);
  const small = process.env.BENCH_BACKEND ? "" : ` (${menus.small.label})`;
  const beside = (value) => (large ? ` | ${value.toFixed(0)} (${menus.large.label})` : "");
  console.log(`library_view.menu_load_longest_task_ms ${menuLoadTask.toFixed(0)}${small}${beside(large?.load.wall ?? 0)}`);
  if (large) {
    console.log(`library_view.menu_answer_mb ${(menus.small.text.length / 1e6).toFixed(1)} | ${large.megabytes.toFixed(1)}`);
    const load = readFileSync("/proc/loadavg", "utf8").split(" ")[0];
    console.log(
      `library_view.first_page_with_large_menu_ms ${large.firstPage.toFixed(0)}, x${large.ratio.toFixed(2)} the view over ${emptyMenu.label} menu (${large.floorFirstPage.toFixed(0)} ms; median of 3 in turns; target <= 1000 ms; the driver saw it at ${large.firstPageSeen.toFixed(0)}) [load ${load}]`,
    );
    // Each task as wall-clock and CPU milliseconds, beside the same over the floor's menu.
    const task = ({ wall, cpu }) => `${wall.toFixed(0)} (CPU ${cpu.toFixed(0)})`;
    const ratio = (a, b) => `x${(a.wall / Math.max(1, b.wall)).toFixed(2)}`;
    console.log(
      `library_view.large_menu_open_longest_task_ms ${task(large.load)}, ${ratio(large.load, large.floorLoad)} the view over ${emptyMenu.label} menu (${task(large.floorLoad)}; the page's start included; median of 3; target <= 100) [load ${load}]`,
    );
    console.log(
      `library_view.large_menu_own_longest_task_ms ${task(large.menuTask)}, ${ratio(large.menuTask, large.floorMenuTask)} the view over ${emptyMenu.label} menu (${task(large.floorMenuTask)}; tasks from the menu's request on; median of 3; target <= 100) [load ${load}]`,
    );
  }
  // Long tasks are those over 50 ms: 0 is none.
  console.log(`library_view.menu_artists_open_longest_task_ms ${artistsOpenTask.toFixed(0)}${beside(large?.artists ?? 0)} (target <= 50; 0: none over 50)`);
  console.log(`library_view.menu_folders_open_longest_task_ms ${foldersOpenTask.toFixed(0)}${beside(large?.folders ?? 0)} (target <= 50; 0: none over 50)`);
  console.log(`library_view.scroll_songs_loaded ${frames.loaded}`);
  console.log(`library_view.scroll_frames ${frames.durations.length}`);
  console.log(`library_view.scroll_frame_p50_ms ${percentile(scrolled, 50).toFixed(2)}`);
  console.log(`library_view.scroll_frame_p95_ms ${percentile(scrolled, 95).toFixed(2)} (target < 16.7)`);
  console.log(`library_view.scroll_frames_late_pct ${lateShare(frames.durations).toFixed(1)} (over 25 ms)`);
  console.log(`library_view.rescroll_frames ${again.length}`);
  console.log(`library_view.rescroll_frame_p50_ms ${percentile(rescrolled, 50).toFixed(2)}`);
  console.log(`library_view.rescroll_frame_p95_ms ${percentile(rescrolled, 95).toFixed(2)} (target < 16.7; loaded list, no fetches)`);
  console.log(`library_view.rescroll_frames_late_pct ${lateShare(again).toFixed(1)} (over 25 ms)`);
  for (const [step, { dropped: count, frames: all }] of Object.entries(dropped)) {
    console.log(`library_view.rescroll_${step}px_frames_dropped_pct ${((100 * count) / Math.max(1, all)).toFixed(1)} (${count} of ${all}, Chromium's frame reporter, traced)`);
  }
  console.log(`library_view.rescroll_main_thread_cpu_ms_per_frame ${cpuPerFrame.toFixed(1)}`);
  console.log(`library_view.rescroll_40px_main_thread_cpu_ms_per_frame ${slowCpuPerFrame.toFixed(1)} (a wheel's pace)`);
  if (fastFrames.main.length > 0) {
    console.log(`library_view.rescroll_main_thread_frame_task_ms p50 ${percentile(fastFrames.main, 50).toFixed(1)} p95 ${percentile(fastFrames.main, 95).toFixed(1)} (wall, 400 px a frame)`);
    console.log(`library_view.rescroll_compositor_threads_ms_per_frame ${fastFrames.compositorsPerFrame.toFixed(1)} (renderer and display compositors)`);
    const stages = Object.entries(fastFrames.stageMs).map(([stage, ms]) => `${stage} ${ms.toFixed(2)}`);
    console.log(`library_view.rescroll_main_thread_stages_ms_per_frame ${stages.join(" ")} (CPU, 400 px a frame)`);
  }
} finally {
  await browser.close();
  backend.close();
}
