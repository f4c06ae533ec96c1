import { describe, expect, it } from "vitest";
import { emptyLibraryFilters } from "@/queries/libraryFilters";
import type { LibraryMenuItem, LibraryMenuItems } from "@/records/types";
import { countSegments, filtersForMenuItem, fixedLabelKey, isMenuItemActive, sectionHasRows, visibleSectionRows } from "./model";

const item = (value: string, count = 1, depth = 0, label = value): LibraryMenuItem => ({
  value,
  label,
  count,
  queuedCount: 0,
  analysingCount: 0,
  analysedCount: 0,
  depth,
});
const data = (patch: Partial<LibraryMenuItems>): LibraryMenuItems => ({
  hot: [],
  no_metadata: [],
  artists: [],
  albums: [],
  playlists: [],
  folders: [],
  ...patch,
});
const none = new Set<string>();

describe("menu filters", () => {
  it.each([
    ["hot", "all", {}],
    ["hot", "videos", { query: "videos" }],
    ["hot", "something", {}],
    ["no_metadata", "unknown_artist", { artist: "unknown_artist" }],
    ["no_metadata", "unknown_album", { album: "unknown_album" }],
    ["artists", "A", { artist: "A" }],
    ["albums", "A\u001fB", { album: "A\u001fB" }],
    ["playlists", "p1", { playlist: "p1" }],
    ["folders", "/m/x", { folder: "/m/x" }],
  ] as const)("%s %s", (section, value, filters) => {
    expect(filtersForMenuItem(section, { value })).toEqual({ ...emptyLibraryFilters, ...filters });
  });

  it("compares five members only, so All songs is active under a status filter", () => {
    expect(isMenuItemActive("hot", { value: "all" }, { ...emptyLibraryFilters, status: "failed", search: "x" })).toBe(true);
    expect(isMenuItemActive("hot", { value: "all" }, { ...emptyLibraryFilters, artist: "A" })).toBe(false);
  });

  it("labels fixed entries by their section, so an artist named all or videos keeps its name", () => {
    expect(fixedLabelKey("hot", "videos")).toBe("menu.sidebar.stats.videos");
    expect(fixedLabelKey("hot", "usdx")).toBeNull();
    expect(fixedLabelKey("artists", "videos")).toBeNull();
    expect(fixedLabelKey("artists", "all")).toBeNull();
    expect(fixedLabelKey("no_metadata", "unknown_album")).toBe("library.songDetails.unknownAlbum");
  });
});

describe("visible rows", () => {
  it("shows an album under its artist only while expanded, labelled after the separator", () => {
    const menu = data({ artists: [item("A", 3)], albums: [item("A\u001fB", 3)] });
    expect(visibleSectionRows(menu, "artists", none, none).map((r) => r.label)).toEqual(["A"]);
    const rows = visibleSectionRows(menu, "artists", new Set(["A"]), none);
    expect(rows.map((r) => [r.section, r.label, r.depth])).toEqual([
      ["artists", "A", 0],
      ["albums", "B", 1],
    ]);
    expect(rows[0]!.parent).toBe(true);
  });

  it("groups albums by their whole artist, in the menu's order, and makes an artist a parent by any album", () => {
    const menu = data({
      artists: [item("A", 4), item("AB", 1), item("C", 1)],
      albums: [item("A\u001fZ", 1), item("AB\u001fX", 1), item("A\u001fY", 3), item("C\u001fgone", 0)],
    });
    const rows = visibleSectionRows(menu, "artists", new Set(["A", "AB", "C"]), none);
    expect(rows.map((r) => [r.label, r.depth, r.parent])).toEqual([
      ["A", 0, true],
      ["Z", 1, false],
      ["Y", 1, false],
      ["AB", 0, true],
      ["X", 1, false],
      ["C", 0, true],
    ]);
  });

  it.each([
    ["artists", data({ artists: [item("A", 0)], albums: [item("A\u001fB", 0)] }), false],
    ["artists", data({ artists: [item("A", 0), item("B", 2)] }), true],
    ["folders", data({ folders: [item("/a", 0, 0), item("/a/b", 1, 1)] }), true],
    ["playlists", data({}), false],
  ] as const)("tells whether %s has rows without making them (%#)", (section, menu, has) => {
    expect(sectionHasRows(menu, section)).toBe(has);
    expect(visibleSectionRows(menu, section, none, none).length > 0).toBe(has);
  });

  it("collapses folder subtrees until a folder is expanded", () => {
    const menu = data({ folders: [item("/a", 1, 0), item("/a/b", 1, 1), item("/a/b/c", 1, 2), item("/a/d", 1, 1)] });
    expect(visibleSectionRows(menu, "folders", none, none).map((r) => r.item.value)).toEqual(["/a"]);
    expect(visibleSectionRows(menu, "folders", none, new Set(["/a"])).map((r) => r.item.value)).toEqual(["/a", "/a/b", "/a/d"]);
  });

  it("drops entries whose count is zero whatever their other counts", () => {
    const menu = data({ playlists: [{ ...item("p", 0), queuedCount: 2 }, item("q")] });
    expect(visibleSectionRows(menu, "playlists", none, none).map((r) => r.item.value)).toEqual(["q"]);
  });

  it("lists the badge's segments above zero in order", () => {
    expect(countSegments({ ...item("all", 12) })).toEqual([{ kind: "total", value: 12 }]);
    expect(countSegments({ ...item("x", 5), queuedCount: 1, analysedCount: 2 }).map((s) => s.kind)).toEqual(["total", "queued", "analysed"]);
  });
});
