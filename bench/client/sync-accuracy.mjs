// Lyrics sync report, in Chromium with the real Web Audio clock: a sung fixture (espeak-ng words
// at known times over a generated instrumental) plays on the player screen at tempo 1.0 and at
// 0.8 (stems rendered by ffmpeg's rubberband, transcript scaled); every time the display changes a
// word's colour, the song time that colour stands for is compared with the audio clock's song
// time, and with the time being heard (the context's output timestamp). Target: p95 ≤ 20 ms.
//
// The page runs as the desktop window: a stand-in of the shell's bridge answers the handful of
// commands the player sends, and a loopback server serves the bundle and the media files the way
// the media server does. Run after `npm run build` in client/.
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../client/e2e/chromium.mjs";
import { makeSingingFixture, renderTempo } from "../../client/e2e/singingFixture.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "client", "dist");
const token = "bench-token";
const hash = "5a".repeat(16);
const playSeconds = Number(process.env.SYNC_SECONDS ?? 19);

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".mp3": "audio/mpeg" };

function serve(mediaRoot) {
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const media = `/s/${token}/local/`;
    let file;
    if (url.pathname.startsWith(media)) {
      file = normalize(decodeURIComponent(url.pathname.slice(media.length)));
      if (!file.startsWith(mediaRoot + sep)) file = null;
    } else {
      const candidate = normalize(join(dist, decodeURIComponent(url.pathname)));
      file = candidate.startsWith(dist + sep) && existsSync(candidate) && statSync(candidate).isFile() ? candidate : join(dist, "index.html");
    }
    if (!file || !existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream", "Content-Length": statSync(file).size });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ port: server.address().port, close: () => server.close() })));
}

// Runs in the page before its scripts: the shell's bridge, and the measurement.
function pageSetup({ port, song, paths, transcript }) {
  const answers = {
    frontend_ready: null,
    get_media_endpoint: { port, session_token: "bench-token" },
    load_window_state: { width: null, height: null, maximized: false },
    load_config: { guide_volume: 0.3, playback_mode: "session" },
    is_ready: true,
    load_playback_session: { song, queuePlayback: false },
    get_audio_paths: paths,
    load_transcript: transcript,
    load_profiles: { active: null, profiles: [], scores: [] },
    load_playback_queue: [],
    ensure_playable_source_video: null,
  };
  window.__QUILLBORANT_MEDIA_ENDPOINT__ = { port, session_token: "bench-token" };
  window.__QUILLBORANT_APP_CONFIG__ = answers.load_config;
  const deliver = (message) => setTimeout(() => window.__QUILLBORANT_BRIDGE__?.deliver(message), 0);
  window.webkit = {
    messageHandlers: {
      quillborant: {
        postMessage(text) {
          const request = JSON.parse(text);
          let name = request.cmd;
          if (name === "dispatch_command") name = request.args.name;
          if (request.kind === "host") {
            deliver({ kind: "reply", id: request.id, ok: true, value: null });
            return;
          }
          deliver({ kind: "reply", id: request.id, ok: true, value: name in answers ? answers[name] : null });
          if (name === "ensure_mp3_stems") setTimeout(() => deliver({ kind: "event", event: "stems-ready", payload: { file_hash: song.file_hash, error: null } }), 20);
        },
      },
    },
  };

  const words = transcript.segments.map((s) => s.words);
  const state = (window.__sync = { clock: [], heard: [], onset: [], wrongWord: 0, frames: 0, start: null });
  const lit = new Set();
  const original = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, offset) {
    // Both stems start together; the first of the pair is the instrumental.
    state.start = { context: this.context, at: this.context.currentTime, offset: offset ?? 0 };
    return original.apply(this, arguments);
  };
  const observe = () => {
    new MutationObserver((mutations) => {
      const s = state.start;
      if (!s) return;
      const clockTime = s.offset + (s.context.currentTime - s.at);
      const out = s.context.getOutputTimestamp();
      const heardTime = s.offset + (out.contextTime - s.at) + (performance.now() - out.performanceTime) / 1000;
      const seen = new Set();
      for (const m of mutations) {
        const el = m.target;
        if (!(el instanceof HTMLElement) || !el.classList.contains("lyrics-word") || seen.has(el)) continue;
        seen.add(el);
        const box = el.closest(".lyrics-current");
        if (!box) continue;
        const id = `${box.dataset.line}/${el.dataset.word}`;
        const word = words[Number(box.dataset.line)]?.[Number(el.dataset.word)];
        const progress = (Number(el.style.opacity) - 0.5) / 0.5;
        // The first frame that lights a word: how late after its lighting time on the clock. A
        // line's first word is left out: it cannot light before its line's lead-in begins.
        if (word && progress > 0 && !lit.has(id) && Number(el.dataset.word) > 0) {
          lit.add(id);
          state.onset.push(clockTime - (word.start - 0.25));
        }
        if (!word || !(progress > 0 && progress < 1)) continue;
        const from = word.start - 0.25;
        const to = word.end - 0.25;
        const shown = from + progress * (to - from);
        state.clock.push(shown - clockTime);
        state.heard.push(shown - heardTime);
        if (clockTime < from || clockTime > to) state.wrongWord += 1;
      }
      state.frames += 1;
    }).observe(document.body, { attributes: true, attributeFilter: ["style"], subtree: true });
  };
  let lastFrame = null;
  const frame = (now) => {
    if (lastFrame !== null && state.start) (state.frameGaps ??= []).push((now - lastFrame) / 1000);
    lastFrame = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  if (document.body) observe();
  else document.addEventListener("DOMContentLoaded", observe);
}

const percentile = (values, p) => {
  const sorted = [...values].map(Math.abs).sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const ms = (x) => `${(x * 1000).toFixed(1)} ms`;

async function measure(browser, port, { song, paths, transcript }) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  await context.addInitScript(pageSetup, { port, song, paths, transcript });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/playback?session=1`);
  await page.waitForSelector('[data-testid="loading-cover"]', { state: "detached", timeout: 30000 });
  await page.waitForTimeout(playSeconds * 1000);
  const result = await page.evaluate(() => window.__sync);
  await context.close();
  return result;
}

async function main() {
  if (!existsSync(join(dist, "index.html"))) throw new Error("client/dist is missing: run `npm run build` in client/ first");
  const root = mkdtempSync(join(tmpdir(), "quill-sync-"));
  const server = await serve(root);
  const browser = await launchChromium({ autoplay: true });
  try {
    const cache = join(root, "cache");
    const songPath = join(root, "song.mp3");
    const transcript = makeSingingFixture({ cacheDir: cache, songPath, hash });
    const stems = (suffix) => ({ instrumental: join(cache, `${hash}_instrumental${suffix}.mp3`), vocals: join(cache, `${hash}_vocals${suffix}.mp3`) });
    const song = { path: songPath, file_hash: hash, title: "Sync fixture", artist: "espeak-ng", album: "", duration_secs: 22, album_art_path: null, is_analyzed: true, language: "en", transcript_source: "Generated", key: "A", override_key: null, tempo: 1, key_offset: 0, is_video: false, usdx: null, origin: { kind: "local_file" }, no_stems: false };

    const slow = stems("_A_0.8");
    renderTempo(stems("").instrumental, slow.instrumental, 0.8);
    renderTempo(stems("").vocals, slow.vocals, 0.8);
    const scale = (t) => Number((t / 0.8).toFixed(3));
    const slowTranscript = {
      ...transcript,
      tempo: 0.8,
      segments: transcript.segments.map((s) => ({ ...s, start: scale(s.start), end: scale(s.end), words: s.words.map((w) => ({ ...w, start: scale(w.start), end: scale(w.end) })) })),
    };

    for (const [tempo, paths, lyrics] of [
      [1.0, stems(""), transcript],
      [0.8, slow, slowTranscript],
    ]) {
      const r = await measure(browser, server.port, { song: { ...song, tempo }, paths, transcript: lyrics });
      console.log(
        `tempo ${tempo.toFixed(1)}: ${r.clock.length} word updates; against the audio clock p50 ${ms(percentile(r.clock, 50))}, p95 ${ms(percentile(r.clock, 95))}, max ${ms(percentile(r.clock, 100))}; ` +
          `first lit frame after the word's time p95 ${ms(percentile(r.onset, 95))} (${r.onset.length} words); ` +
          `against the output timestamp p95 ${ms(percentile(r.heard, 95))}; updates outside the word's window ${r.wrongWord}; ` +
          `frame interval p50 ${ms(percentile(r.frameGaps ?? [], 50))}, p95 ${ms(percentile(r.frameGaps ?? [], 95))}; target p95 ≤ 20 ms`,
      );
    }
  } finally {
    await browser.close();
    server.close();
    rmSync(root, { recursive: true, force: true });
  }
}

await main();
