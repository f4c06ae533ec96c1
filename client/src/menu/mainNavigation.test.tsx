import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { emptyLibraryFilters, libraryFiltersStore, librarySearch, resetLibraryFilters } from "@/queries/libraryFilters";
import type { LibraryMenuItem } from "@/records/types";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { MainNavigation } from "./MainNavigation";

const item = (value: string, count = 1, label = value): LibraryMenuItem => ({ value, label, count, queuedCount: 0, analysingCount: 0, analysedCount: 0, depth: 0 });

beforeEach(() => resetLibraryFilters());

describe("library menu", () => {
  it("labels the interface's own entries by section, keeps artists' names, and filters by artist keeping the status", async () => {
    fakeTransport({
      load_library_menu_items: () => ({
        hot: [item("all", 12), item("videos", 2)],
        no_metadata: [],
        artists: [item("all", 3), item("videos", 1)],
        albums: [],
        playlists: [],
        folders: [],
      }),
    });
    libraryFiltersStore.set({ ...emptyLibraryFilters, status: "failed" });
    librarySearch.set("love");
    renderWithProviders(<MainNavigation firstIndex={3} onRowCount={() => undefined} />);
    expect(await screen.findByText("All songs")).toBeTruthy();
    expect(screen.getByTitle("12 total")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Artists/ }));
    const artistAll = await screen.findByText("all");
    expect(screen.getAllByText("Videos")).toHaveLength(1);
    expect(screen.getByText("videos")).toBeTruthy();
    fireEvent.click(artistAll);
    expect(libraryFiltersStore.get()).toEqual({ ...emptyLibraryFilters, artist: "all", status: "failed" });
    expect(librarySearch.get()).toBe("love");
  });
});
