import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { useMenuFocus, type MenuFocusRegistry, type MenuFocusState } from "@/nav/MenuFocus";
import { emptyLibraryFilters, libraryFiltersStore, librarySearch, resetLibraryFilters } from "@/queries/libraryFilters";
import type { LibraryMenuItem } from "@/records/types";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import type { Store } from "@/ui/store";
import { MainNavigation } from "./MainNavigation";

const item = (value: string, count = 1, label = value): LibraryMenuItem => ({ value, label, count, queuedCount: 0, analysingCount: 0, analysedCount: 0, depth: 0 });

/** The menu in a scroller as the sidebar holds it, handing out the navigation's store and registry. */
function InSidebar({ onFocus }: { onFocus?: (focus: { store: Store<MenuFocusState>; registry: MenuFocusRegistry }) => void }) {
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const { store, registry } = useMenuFocus();
  onFocus?.({ store, registry });
  return (
    <div className="sidebar-scroll" ref={setScroller}>
      <MainNavigation firstIndex={3} onRowCount={() => undefined} scroller={scroller} />
    </div>
  );
}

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
    renderWithProviders(<InSidebar />);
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

  it("shows placeholders while the menu loads and nothing once an empty menu has loaded", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const menu = new Promise((resolve) => (answer = resolve));
    fakeTransport({ load_library_menu_items: () => menu });
    const { container } = renderWithProviders(<InSidebar />);
    expect(container.querySelectorAll(".skeleton-row")).toHaveLength(3);
    await act(async () => answer({ hot: [], no_metadata: [], artists: [], albums: [], playlists: [], folders: [] }));
    await waitFor(() => expect(container.querySelector(".menu-skeleton")).toBeNull());
    expect(container.querySelector("[data-sidebar-nav-index]")).toBeNull();
  });

  it("draws a large section's rows in view only, keeps the ring's row drawn far down, and confirms it", async () => {
    const artists = Array.from({ length: 5000 }, (_, i) => item(`Artist ${i}`, 2));
    fakeTransport({
      load_library_menu_items: () => ({ hot: [item("all", 10000)], no_metadata: [], artists, albums: [item("Artist 4000\u001fLive")], playlists: [], folders: [] }),
    });
    let focus: { store: Store<MenuFocusState>; registry: MenuFocusRegistry } | null = null;
    renderWithProviders(<InSidebar onFocus={(value) => (focus = value)} />);
    // The sections' open state lives as long as the page: the test before may have opened it.
    const header = await screen.findByRole("button", { name: /Artists/ });
    if (header.getAttribute("aria-expanded") !== "true") fireEvent.click(header);
    await screen.findByText("Artist 0");
    const drawn = () => document.querySelectorAll(".menu-entry").length;
    expect(drawn()).toBeGreaterThan(20);
    expect(drawn()).toBeLessThan(100);

    // Rows: the quick filters' header and entry, the artists' header, then artist k at 3 + k.
    const index = 3 + 3 + 4000;
    act(() => focus?.store.set((s) => ({ ...s, active: true, panel: "sidebar", sidebarIndex: index, source: "nav" })));
    const row = await waitFor(() => {
      const element = document.querySelector<HTMLElement>(`[data-sidebar-nav-index="${index}"]`);
      if (!element) throw new Error("the ring's row is not drawn");
      return element;
    });
    expect(row.classList.contains("nav-focus")).toBe(true);
    expect(row.textContent).toMatch(/^Artist 4000/);
    expect(row.querySelector("[aria-label^='Expand']")).toBeTruthy();
    expect(drawn()).toBeLessThan(110);

    act(() => void focus?.registry.menuConfirm?.(index));
    expect(libraryFiltersStore.get().artist).toBe("Artist 4000");
    // Choosing an artist with albums opens it: its album follows it.
    expect(await screen.findByText("Live")).toBeTruthy();
  });
});
