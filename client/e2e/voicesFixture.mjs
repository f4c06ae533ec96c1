// An UltraStar song of three voices made at test time, for the singing tests of the browser and
// of the desktop window: the third voice's line lies inside the other two and its notes are
// written out of order; the vocal stem is a steady 440 Hz tone from the first note to the end of
// the last, so that a 440 Hz singer sings every note exactly.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const voicesTitle = "Three Voices";
export const voicesLength = 14;

// BPM 300 and a gap of 1000 ms: beat b is sung at 1 + b / 20 seconds. The first voice holds its
// line from 2 to 9 s, the second sings 2.5-8 s and the third 4-7 s, inside both; the first voice
// ends the song at 11-12 s.
const song = `#TITLE:${voicesTitle}
#ARTIST:espeak-ng
#MP3:trio.mp3
#VOCALS:trio [VOC].mp3
#INSTRUMENTAL:trio [INSTR].mp3
#BPM:300
#GAP:1000
P1
: 20 70 5 Held
: 90 70 5  note
- 170
: 200 20 5 End
P2
: 30 60 9 Second
: 90 50 9  line
P3
: 90 30 7  voice
: 60 30 7 Third
E
`;

/** The lines on screen while all three voices sing, top to bottom. */
export const voicesAllThree = ["Held note", "Second line", "Third voice"];

const run = (program, args) => execFileSync(program, args, { stdio: ["ignore", "pipe", "pipe"] });

/** Writes the song's text, its stems and its mix into `folder`; answers the text's path. */
export function makeVoicesSong(folder) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "trio.txt"), song);
  const instrumental = join(folder, "instrumental.wav");
  const vocals = join(folder, "vocals.wav");
  const mix = join(folder, "mix.wav");
  run("sox", ["-n", "-r", "44100", "-c", "2", instrumental, "synth", String(voicesLength), "sine", "110", "sine", "165", "gain", "-18"]);
  run("sox", ["-n", "-r", "44100", "-c", "2", vocals, "synth", "10", "sine", "440", "gain", "-12", "pad", "2", String(voicesLength - 12)]);
  run("sox", ["-m", instrumental, vocals, mix]);
  for (const [source, name] of [[instrumental, "trio [INSTR].mp3"], [vocals, "trio [VOC].mp3"], [mix, "trio.mp3"]]) {
    run("ffmpeg", ["-v", "error", "-y", "-i", source, "-c:a", "libmp3lame", "-q:a", "4", join(folder, name)]);
    rmSync(source);
  }
  return join(folder, "trio.txt");
}

/** A singer for Chromium's fake microphone: a steady tone of `frequency` Hz, or silence for null. */
export function singerFile(path, frequency) {
  const sound = frequency === null ? ["trim", "0", "60"] : ["synth", "60", "sine", String(frequency), "vol", "0.5"];
  run("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", path, ...sound]);
  return path;
}
