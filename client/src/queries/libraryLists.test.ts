import { describe, expect, it } from "vitest";
import { makeSong } from "@/test/fixtures";
import type { SongsStore } from "@/records/types";
import { hasActiveFilter, emptyLibraryFilters } from "./libraryFilters";
import { nextSongsSkip } from "./resources";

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

describe("filters", () => {
  it("counts blank texts and the folder alone as no filter", () => {
    expect(hasActiveFilter(emptyLibraryFilters, "   ")).toBe(false);
    expect(hasActiveFilter({ ...emptyLibraryFilters, folder: "/x" }, "")).toBe(false);
    expect(hasActiveFilter({ ...emptyLibraryFilters, status: "failed" }, "")).toBe(true);
    expect(hasActiveFilter(emptyLibraryFilters, "love")).toBe(true);
  });
});
