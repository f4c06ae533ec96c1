import type { Song } from "@/records/types";

let counter = 0;

/** A song record with every field, overridden where a test needs it. */
export function makeSong(overrides: Partial<Song> = {}): Song {
  counter += 1;
  const hash = (overrides.file_hash ?? counter.toString(16).padStart(32, "0")).slice(0, 32);
  return {
    path: `/music/song-${counter}.mp3`,
    file_hash: hash,
    title: `Song ${counter}`,
    artist: "Artist",
    album: "Album",
    duration_secs: 180,
    album_art_path: null,
    is_analyzed: false,
    language: null,
    transcript_source: null,
    key: null,
    override_key: null,
    tempo: 1,
    key_offset: 0,
    is_video: false,
    usdx: null,
    origin: { kind: "local_file" },
    no_stems: false,
    ...overrides,
  };
}
