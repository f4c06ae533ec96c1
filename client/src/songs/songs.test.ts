import { describe, expect, it } from "vitest";
import { songDisplayStatus } from "@/records/songs";
import { makeSong } from "@/test/fixtures";
import type { QueuedStatus, Song } from "@/records/types";
import { pitchRatio, resetSongAnalysis, shiftedKey, songCapabilities, stepTempo } from "@/records/songCapabilities";

describe("key names", () => {
  it.each([
    ["Am", -1, "G#m"],
    ["A#", 2, "C"],
    ["Bb", 3, "Bb"],
    ["C", -13, "B"],
    ["F#m", 5, "Bm"],
    ["E", 0, "E"],
    ["Cmaj", 1, "Cmaj"],
  ])("%s shifted by %i is %s", (key, n, result) => expect(shiftedKey(key, n)).toBe(result));

  it("gives the pitch ratio of a shift", () => {
    expect(pitchRatio(12)).toBe(2);
    expect(pitchRatio(-12)).toBe(0.5);
  });

  it("steps the tempo in tenths without drift", () => {
    expect(stepTempo(1.9, 0.1)).toBe(2);
    expect(stepTempo(0.6, -0.1)).toBe(0.5);
    expect(stepTempo(1.0, 0.1)).toBe(1.1);
  });
});

describe("capabilities", () => {
  const caps = (song: Song, entry?: QueuedStatus) => songCapabilities(song, songDisplayStatus(song, entry));

  it("lets a ready bundle view lyrics but not export or reprocess", () => {
    const c = caps(makeSong({ is_analyzed: true, path: "/m/Song.KVX" }));
    expect(c).toMatchObject({ canViewLyrics: true, canExport: false, supportsAnalysisActions: false, bundle: true });
  });

  it("waits for the key of LRC lyrics applied without stems", () => {
    const c = caps(makeSong({ is_analyzed: true, transcript_source: "Lrc", no_stems: true, key: null }));
    expect(c).toMatchObject({ waitingForKey: true, supportsShifts: false, supportsAnalysisActions: true });
  });

  it("marks queued and analysing songs busy and never ready", () => {
    expect(caps(makeSong({ is_analyzed: true }), "Queued")).toMatchObject({ busy: true, ready: false, canExport: false });
    expect(caps(makeSong(), { Analyzing: 3 })).toMatchObject({ busy: true, ready: false });
    expect(caps(makeSong(), { Failed: "x" })).toMatchObject({ busy: false, ready: false });
  });

  it("keeps UltraStar songs out of shifts and analysis actions", () => {
    expect(caps(makeSong({ is_analyzed: true, transcript_source: "Usdx" }))).toMatchObject({
      supportsShifts: false,
      supportsAnalysisActions: false,
      canExport: true,
    });
  });

  it("resets only the analysis fields", () => {
    const song = makeSong({ is_analyzed: true, language: "en", key: "C", override_key: "D", tempo: 1.2, key_offset: 2, no_stems: true, transcript_source: "Lyrics" });
    expect(resetSongAnalysis(song)).toEqual({
      ...song,
      is_analyzed: false,
      language: null,
      transcript_source: null,
      key: null,
      override_key: null,
      tempo: 1,
      key_offset: 0,
      no_stems: false,
    });
  });
});
