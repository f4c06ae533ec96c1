// A data folder whose library holds analysed songs, as the program has them after some use: their
// stems and transcripts in the songs cache and their list in songs.json, which the server imports
// when it starts. Written before the server starts.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeSingingFixture } from "./singingFixture.mjs";

export const analysedTitles = ["Sing Along", "Golden Lights"];

const lines = [
  { start: 1.0, words: ["sing", "along", "tonight"] },
  { start: 3.5, words: ["under", "golden", "lights"] },
];
const length = 8;
// The first title's last line comes late, so that the singing screen's controls (the next line's
// button among them) stay as they are while the keys go round them, also on a busy machine; the
// others end soon, for the walks that wait for a song's end.
const longLines = [...lines, { start: 30.0, words: ["shine", "on"] }];
const longLength = 34;

export const fileHash = (path) => execFileSync("b3sum", ["--no-names", path]).toString().trim().slice(0, 32);

/** Writes the library into `baseDir`: one recording under each of `analysedTitles`. */
export function makeAnalysedLibrary(baseDir) {
  const cache = join(baseDir, "cache");
  const music = join(baseDir, "music");
  mkdirSync(music, { recursive: true });
  const processed = analysedTitles.map((title, i) => {
    const path = join(music, `${title}.mp3`);
    const long = i === 0;
    makeSingingFixture({ cacheDir: cache, songPath: path, hash: "fixture", lines: long ? longLines : lines, length: long ? longLength : length });
    const hash = fileHash(path);
    for (const part of ["instrumental.mp3", "vocals.mp3", "transcript.json"]) copyFileSync(join(cache, `fixture_${part}`), join(cache, `${hash}_${part}`));
    for (const part of ["instrumental.mp3", "vocals.mp3", "transcript.json"]) unlinkSync(join(cache, `fixture_${part}`));
    return {
      path, file_hash: hash, title, artist: "espeak-ng", album: "Fixtures", duration_secs: long ? longLength : length, album_art_path: null,
      is_analyzed: true, language: "en", transcript_source: "Generated", key: "A", override_key: null, tempo: 1.0,
      key_offset: 0, is_video: false, usdx: null, origin: { kind: "local_file" }, no_stems: false,
    };
  });
  writeFileSync(join(baseDir, "config.json"), JSON.stringify({ library_source: { kind: "folder", path: music } }));
  writeFileSync(join(baseDir, "songs.json"), JSON.stringify({ count: processed.length, folder: music, processed }));
  return processed;
}
