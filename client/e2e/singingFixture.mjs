// A sung fixture made at test time: espeak-ng speaks each word, sox lays the words at known
// times over a generated instrumental, ffmpeg encodes the stems and the mix, and the transcript is
// written as the analyzer writes it, with the times where the words really are.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const run = (program, args) => execFileSync(program, args, { stdio: ["ignore", "pipe", "pipe"] });
const seconds = (file) => Number(run("soxi", ["-D", file]).toString().trim());

/** Default lyrics: two lines 2 s apart, then a long gap and a third line. */
export const defaultLines = [
  { start: 4.0, words: ["sing", "along", "with", "me"] },
  { start: 7.5, words: ["under", "the", "bright", "lights"] },
  { start: 15.0, words: ["one", "more", "time", "tonight"] },
];

const mp3 = (input, output) => run("ffmpeg", ["-y", "-i", input, "-c:a", "libmp3lame", "-q:a", "2", "-v", "error", output]);

/**
 * Writes `<hash>_instrumental.mp3`, `<hash>_vocals.mp3` and `<hash>_transcript.json` into
 * `cacheDir`, and the mix as `songPath`. Answers the transcript.
 */
export function makeSingingFixture({ cacheDir, songPath, hash, lines = defaultLines, length = 22, gapBetweenWords = 0.08 }) {
  const work = mkdtempSync(join(tmpdir(), "quill-fixture-"));
  try {
    mkdirSync(cacheDir, { recursive: true });
    const placed = [];
    const segments = [];
    for (const line of lines) {
      let t = line.start;
      const words = [];
      for (const word of line.words) {
        const raw = join(work, `w${placed.length}.wav`);
        const trimmed = join(work, `t${placed.length}.wav`);
        run("espeak-ng", ["-s", "150", "-w", raw, word]);
        // Silence trimmed at both ends, so the word starts exactly where it is placed.
        run("sox", [raw, "-r", "44100", "-c", "2", trimmed, "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse"]);
        const duration = seconds(trimmed);
        const padded = join(work, `p${placed.length}.wav`);
        run("sox", [trimmed, padded, "pad", t.toFixed(4), "0"]);
        placed.push(padded);
        words.push({ word, start: Number(t.toFixed(3)), end: Number((t + duration).toFixed(3)), score: 0.99 });
        t += duration + gapBetweenWords;
      }
      segments.push({ text: line.words.join(" "), start: words[0].start, end: words[words.length - 1].end, words });
    }
    const silence = join(work, "silence.wav");
    run("sox", ["-n", "-r", "44100", "-c", "2", silence, "trim", "0", String(length)]);
    const vocals = join(work, "vocals.wav");
    run("sox", ["-m", silence, ...placed, vocals, "trim", "0", String(length)]);
    const instrumental = join(work, "instrumental.wav");
    run("sox", ["-n", "-r", "44100", "-c", "2", instrumental, "synth", String(length), "sine", "110", "sine", "165", "tremolo", "2", "60", "gain", "-18"]);
    const mix = join(work, "mix.wav");
    run("sox", ["-m", instrumental, vocals, mix]);
    mp3(instrumental, join(cacheDir, `${hash}_instrumental.mp3`));
    mp3(vocals, join(cacheDir, `${hash}_vocals.mp3`));
    mp3(mix, songPath);
    const transcript = { key: "A", language: "en", segments, source: "generated", tempo: 1.0 };
    writeFileSync(join(cacheDir, `${hash}_transcript.json`), JSON.stringify(transcript, null, 2));
    return transcript;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** A stem rendered at another tempo through ffmpeg's rubberband filter, as the key and tempo shift does. */
export function renderTempo(input, output, tempo) {
  run("ffmpeg", ["-y", "-i", input, "-af", `rubberband=pitch=1:tempo=${tempo}`, "-c:a", "libmp3lame", "-q:a", "2", "-v", "error", output]);
}
