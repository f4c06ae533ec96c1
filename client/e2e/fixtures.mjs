// Fixture songs for the end-to-end suites: short tagged MP3 files made with ffmpeg at test time.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

export const fixtureSongs = [
  { file: "Queen/Bohemian Fixture.mp3", title: "Bohemian Fixture", artist: "Queen", album: "Night Fixtures", tone: 440 },
  { file: "Queen/Fixture Champions.mp3", title: "Fixture Champions", artist: "Queen", album: "News Fixtures", tone: 494 },
  { file: "Abba/Dancing Fixture.mp3", title: "Dancing Fixture", artist: "Abba", album: "Arrival Fixtures", tone: 523 },
  { file: "Abba/Fixture Mia.mp3", title: "Fixture Mia", artist: "Abba", album: "Arrival Fixtures", tone: 587 },
  { file: "Loose/No Tags.mp3", title: "", artist: "", album: "", tone: 659 },
];

/** Writes the fixture library into `dir` and answers its path. */
export function makeFixtureLibrary(dir) {
  for (const song of fixtureSongs) {
    const target = join(dir, song.file);
    mkdirSync(join(target, ".."), { recursive: true });
    const tags = [];
    for (const key of ["title", "artist", "album"]) if (song[key]) tags.push("-metadata", `${key}=${song[key]}`);
    execFileSync(
      "ffmpeg",
      ["-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${song.tone}:duration=2`, ...tags, "-codec:a", "libmp3lame", "-b:a", "64k", target],
      { stdio: "inherit" },
    );
  }
  return dir;
}
