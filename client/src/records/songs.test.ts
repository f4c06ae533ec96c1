import { describe, expect, it } from "vitest";
import { makeSong } from "@/test/fixtures";
import type { QueuedStatus } from "./types";
import { languageBadge, nextSongSort, queueSignature, songDisplayStatus, songRowKey, statusLabel } from "./songs";

describe("song status", () => {
  const cases: { name: string; analysed: boolean; source?: "Lyrics" | "Usdx" | "Lrc" | "Generated"; entry?: QueuedStatus; label: unknown }[] = [
    { name: "queued wins over ready", analysed: true, entry: "Queued", label: { key: "library.songStatus.queued" } },
    { name: "analysing at 42", analysed: false, entry: { Analyzing: 42 }, label: { key: "library.songStatus.analyzing", values: { progress: 42 } } },
    { name: "failed wins over ready", analysed: true, entry: { Failed: "x" }, label: { key: "library.songStatus.failed" } },
    { name: "ready", analysed: true, label: { key: "library.songStatus.ready" } },
    { name: "ready USDX", analysed: true, source: "Usdx", label: { literal: "USDX" } },
    { name: "ready LRC", analysed: true, source: "Lrc", label: { literal: "LRC" } },
    { name: "ready aligned", analysed: true, source: "Lyrics", label: { key: "library.songStatus.aiAligned" } },
    { name: "not analysed", analysed: false, label: { key: "library.songStatus.notAnalyzed" } },
  ];
  it.each(cases)("$name", ({ analysed, source, entry, label }) => {
    const song = makeSong({ is_analyzed: analysed, transcript_source: source ?? null });
    expect(statusLabel(song, songDisplayStatus(song, entry))).toEqual(label);
  });

  it("keys remote songs by origin and local ones by path", () => {
    expect(songRowKey(makeSong({ origin: { kind: "plex", item_id: "12345" } }))).toBe("plex:12345");
    expect(songRowKey(makeSong({ path: "/a/b.mp3" }))).toBe("/a/b.mp3");
  });

  it.each([
    ["und", null],
    [" Unknown ", null],
    ["", null],
    ["EN", { short: "EN", nameKey: "languages.english", code: "EN" }],
    ["fi", { short: "FI", nameKey: null, code: "FI" }],
    ["yue", { short: "YU", nameKey: "languages.cantonese", code: "YUE" }],
  ])("language %j", (language, badge) => expect(languageBadge(language)).toEqual(badge));
});

describe("sorting", () => {
  it("cycles a column through ascending, descending and off", () => {
    const first = nextSongSort(null, "title");
    expect(first).toEqual([{ column: "title", direction: "ascending" }]);
    const second = nextSongSort(first, "title");
    expect(second).toEqual([{ column: "title", direction: "descending" }]);
    expect(nextSongSort(second, "title")).toBeNull();
  });

  it("keeps priorities: a flip stays in place, a removal promotes the next", () => {
    const list = [
      { column: "artist", direction: "ascending" },
      { column: "title", direction: "descending" },
    ] as const;
    const flipped = nextSongSort(list, "artist");
    expect(flipped).toEqual([
      { column: "artist", direction: "descending" },
      { column: "title", direction: "descending" },
    ]);
    expect(nextSongSort(flipped, "artist")).toEqual([{ column: "title", direction: "descending" }]);
    expect(nextSongSort(list, "album")?.at(-1)).toEqual({ column: "album", direction: "ascending" });
  });
});

describe("the queue signature", () => {
  it("is independent of entry order and changes with a percentage", () => {
    const a = queueSignature({ entries: { b: "Queued", a: { Analyzing: 5 } } });
    const b = queueSignature({ entries: { a: { Analyzing: 5 }, b: "Queued" } });
    expect(a).toBe(b);
    expect(a).toBe('a:{"Analyzing":5}|b:"Queued"');
    expect(queueSignature({ entries: { a: { Analyzing: 6 }, b: "Queued" } })).not.toBe(a);
  });
});
