import { describe, expect, it } from "vitest";
import { nextSongsSkip } from "@/queries/resources";
import { formatByteSize, formatDuration } from "@/ui/format";
import { makeSong } from "@/test/fixtures";
import type { QueuedStatus, SongsStore } from "@/records/types";
import { hasActiveFilter, emptyLibraryFilters } from "@/queries/libraryFilters";
import { languageBadge, nextSongSort, queueSignature, songDisplayStatus, songRowKey, statusLabel } from "@/records/songs";

describe("durations and sizes", () => {
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3600, "60:00"],
    [Number.NaN, "0:00"],
  ])("%f seconds is %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it.each([
    [0, 1024, "0 B"],
    [1023, 1024, "1023 B"],
    [1536, 1024, "1.5 KiB"],
    [123456789, 1024, "118 MiB"],
    [1024 ** 3 * 2.25, 1024, "2.25 GiB"],
    [1500, 1000, "1.5 kB"],
    [999_999, 1000, "1000 kB"],
    [12_345_678, 1000, "12.3 MB"],
  ] as const)("%d bytes in powers of %d is %s", (bytes, base, text) => expect(formatByteSize(bytes, base)).toBe(text));
});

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

describe("paging", () => {
  const page = (n: number, total: number): SongsStore => ({
    folder: "f",
    count: total,
    processed: Array.from({ length: n }, () => makeSong()),
    processed_count: total,
    analyzed_count: 0,
    analysis_busy_count: 0,
  });
  it("asks for skips 25 and 50 of 60 matching songs and then stops", () => {
    const pages = [page(25, 60)];
    expect(nextSongsSkip(pages, pages[0]!)).toBe(25);
    pages.push(page(25, 60));
    expect(nextSongsSkip(pages, pages[1]!)).toBe(50);
    pages.push(page(10, 60));
    expect(nextSongsSkip(pages, pages[2]!)).toBeUndefined();
  });
  it("asks for no second page when exactly 25 match", () => {
    const pages = [page(25, 25)];
    expect(nextSongsSkip(pages, pages[0]!)).toBeUndefined();
  });
});

describe("filters and the queue signature", () => {
  it("counts blank texts and the folder alone as no filter", () => {
    expect(hasActiveFilter(emptyLibraryFilters, "   ")).toBe(false);
    expect(hasActiveFilter({ ...emptyLibraryFilters, folder: "/x" }, "")).toBe(false);
    expect(hasActiveFilter({ ...emptyLibraryFilters, status: "failed" }, "")).toBe(true);
    expect(hasActiveFilter(emptyLibraryFilters, "love")).toBe(true);
  });
  it("is independent of entry order and changes with a percentage", () => {
    const a = queueSignature({ entries: { b: "Queued", a: { Analyzing: 5 } } });
    const b = queueSignature({ entries: { a: { Analyzing: 5 }, b: "Queued" } });
    expect(a).toBe(b);
    expect(a).toBe('a:{"Analyzing":5}|b:"Queued"');
    expect(queueSignature({ entries: { a: { Analyzing: 6 }, b: "Queued" } })).not.toBe(a);
  });
});
