import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { initLanguage, setLanguage } from "@/i18n/core";
import { LibraryScreen } from "@/library/LibraryScreen";
import { MainNavigation } from "@/menu/MainNavigation";
import { useMainScreenNavigation } from "@/nav/useMainScreenNavigation";
import { resetLibraryFilters } from "@/queries/libraryFilters";
import { listDrawnStore } from "@/queries/library";
import type { AppConfig, SongsStore, Song } from "@/records/types";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { librarySlots } from "./slots";

// The library screen with the parts the shell puts into it (the songs' actions in every row).
// The test setup gives the scroller 800 × 1024 pixels and every drawn row 44 pixels; rows not drawn
// yet count at the list's estimate.
const rowHeight = 44;
const viewHeight = 800;

function library(songs: Song[], config: AppConfig = {}) {
  return fakeTransport({
    load_songs_meta: () => ({ count: songs.length, folder: "/m", processed_count: songs.length, songs_count: songs.length, videos_count: 0, analyzed_count: 0 }),
    load_analysis_queue: () => ({ entries: {} }),
    load_config: () => config,
    // One page holds the whole list, so that the window is tested apart from paging.
    load_songs: () => ({ folder: "/m", count: songs.length, processed: songs, processed_count: songs.length, analyzed_count: 0, analysis_busy_count: 0 }),
    load_playback_queue: () => [],
    load_profiles: () => ({ active: null, profiles: [], scores: [] }),
  });
}

function Screen() {
  useMainScreenNavigation({ overlayOpen: false, onBack: () => undefined });
  return <LibraryScreen slots={librarySlots} />;
}

const drawn = () => [...document.querySelectorAll<HTMLElement>("[data-song-index]")].map((row) => Number(row.dataset.songIndex));
const scroller = () => document.querySelector<HTMLElement>(".song-scroller")!;
const scrollTo = (top: number) =>
  act(() => {
    scroller().scrollTop = top;
    fireEvent.scroll(scroller());
  });
const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));

beforeEach(() => resetLibraryFilters());
afterEach(() => initLanguage("en"));

/**
 * Records the reads of the song list's layout (sizes, offsets, scroll extent, and scroll writes)
 * made while the page holds changes that no layout has seen yet, that is before the task that
 * made them has ended: in a browser, each such read lays the whole page out then and there.
 */
function recordForcedListLayout() {
  const changes = new MutationObserver(() => undefined);
  changes.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const forced: string[] = [];
  const inList = (element: Element) => element.closest(".song-scroller") !== null;
  const note = (element: Element, name: string) => {
    if (changes.takeRecords().length > 0 && inList(element)) forced.push(`${element.className.split(" ")[0]}.${name}`);
  };
  const restore: (() => void)[] = [];
  for (const name of ["offsetHeight", "offsetWidth", "offsetTop", "clientHeight", "clientWidth", "scrollHeight", "scrollWidth", "scrollTop"]) {
    let owner: object | null = HTMLElement.prototype;
    while (owner && !Object.getOwnPropertyDescriptor(owner, name)) owner = Object.getPrototypeOf(owner);
    const base = Object.getOwnPropertyDescriptor(owner!, name)!;
    Object.defineProperty(HTMLElement.prototype, name, {
      configurable: true,
      get(this: HTMLElement) {
        note(this, name);
        return base.get!.call(this);
      },
      set: base.set
        ? function (this: HTMLElement, value: unknown) {
            note(this, `${name}=`);
            base.set!.call(this, value);
          }
        : undefined,
    });
    restore.push(() => (owner === HTMLElement.prototype ? Object.defineProperty(HTMLElement.prototype, name, base) : delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name]));
  }
  return {
    forced,
    stop: () => {
      changes.disconnect();
      for (const undo of restore) undo();
    },
  };
}

// Whole screens in jsdom: room for a machine busy with other builds.
describe("song list window", { timeout: 20000 }, () => {
  const songs = Array.from({ length: 120 }, (_, i) => makeSong({ title: `Tune ${i}` }));

  it("draws only the rows in view, follows the scroll, and fetches nothing for rows it draws", async () => {
    const transport = library(songs);
    renderWithProviders(<Screen />);
    await screen.findByText("Tune 0");
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("121");
    const first = drawn();
    expect(first[0]).toBe(0);
    expect(first.length).toBeLessThan(40);
    const configLoads = transport.callsOf("load_config").length;

    scrollTo(90 * rowHeight);
    // Row 0 stays drawn as the navigation's row; the rows after it are gone.
    await waitFor(() => expect(drawn().filter((index) => index > 1)[0]).toBeGreaterThan(60));
    expect(drawn().length).toBeLessThan(40);
    const last = drawn().at(-1)!;
    expect(screen.getByText(`Tune ${last}`).closest("[role=row]")?.getAttribute("aria-rowindex")).toBe(String(last + 2));
    expect(transport.callsOf("load_config")).toHaveLength(configLoads);
  });

  it("reads no size of the list inside the commit that draws it, and places the rows by their measured size after", async () => {
    library(songs);
    const layout = recordForcedListLayout();
    try {
      renderWithProviders(<Screen />);
      await screen.findByText("Tune 0");
    } finally {
      layout.stop();
    }
    expect(layout.forced).toEqual([]);
    // The rows measure 44 pixels here, not the estimate.
    await waitFor(() => expect(document.querySelector<HTMLElement>('[data-song-index="2"]')?.style.transform).toBe(`translateY(${2 * rowHeight}px)`));
  });

  it("moves the ring past the drawn rows with the arrow keys and scrolls each row into view", async () => {
    library(songs);
    renderWithProviders(<Screen />);
    await screen.findByText("Tune 0");
    // Until the list has been laid out its rows count at the estimate, which in a browser is their
    // size, but not here: the keys start once they are placed by their measured size.
    await waitFor(() => expect(document.querySelector<HTMLElement>('[data-song-index="2"]')?.style.transform).toBe(`translateY(${2 * rowHeight}px)`));
    // The first key shows the ring on the first row, each one after it moves on.
    for (let i = 0; i < 31; i += 1) press("ArrowDown");
    await waitFor(() => expect(document.querySelector(".nav-focus")?.getAttribute("data-song-index")).toBe("30"));
    // Row 30 ends at 31 rows; it sits at the bottom of the view with 3 pixels to spare.
    expect(scroller().scrollTop).toBe(31 * rowHeight - viewHeight + 3);

    // Scrolled far away by the mouse wheel, the focused row stays drawn and moves on.
    scrollTo(100 * rowHeight);
    await waitFor(() => expect(drawn().at(-1)).toBeGreaterThan(90));
    expect(drawn()).toContain(30);
    press("ArrowUp");
    await waitFor(() => expect(document.querySelector(".nav-focus")?.getAttribute("data-song-index")).toBe("29"));
    expect(scroller().scrollTop).toBe(29 * rowHeight - 3);
  });

  it("lays the grid out in rows of as many cards as fit, drawing only the rows in view", async () => {
    library(songs, { song_list_view: "grid" });
    renderWithProviders(<Screen />);
    await screen.findByText("Tune 0");
    // 1024 pixels hold three cards a row at 16 pixels per rem.
    const rows = document.querySelectorAll(".song-grid-row");
    expect([...rows[1]!.querySelectorAll("[data-song-index]")].map((card) => card.getAttribute("data-song-index"))).toEqual(["3", "4", "5"]);
    expect(rows.length).toBeLessThan(40);
  });
});

describe("song rows", { timeout: 20000 }, () => {
  it("draw their tooltips on first use and keep the focus of the control that armed them", async () => {
    library([makeSong({ title: "Sunny", is_analyzed: true, language: "en" })]);
    renderWithProviders(<Screen />);
    const row = (await screen.findByText("Sunny")).closest<HTMLElement>("[role=row]")!;
    const queue = within(row).getByRole("button", { name: /queue/i });
    expect(queue.getAttribute("data-state")).toBeNull();

    act(() => queue.focus());
    const armed = within(row).getByRole("button", { name: /queue/i });
    expect(armed.getAttribute("data-state")).toMatch(/open/);
    expect(document.activeElement).toBe(armed);
  });

  it("draw the same quick actions before and after they are pointed at, and the armed ones work", async () => {
    const tunes = [
      makeSong({ title: "Ready", file_hash: "a".repeat(32), is_analyzed: true, language: "en" }),
      makeSong({ title: "Waiting", file_hash: "b".repeat(32), is_analyzed: true }),
      makeSong({ title: "Fresh", file_hash: "c".repeat(32) }),
      makeSong({ title: "Working", file_hash: "d".repeat(32) }),
      makeSong({ title: "Broken", file_hash: "e".repeat(32) }),
    ];
    const transport = fakeTransport({
      load_songs_meta: () => ({ count: 5, folder: "/m", processed_count: 5, songs_count: 5, videos_count: 0, analyzed_count: 2 }),
      load_analysis_queue: () => ({ entries: { ["b".repeat(32)]: "Queued", ["d".repeat(32)]: { Analyzing: 40 }, ["e".repeat(32)]: { Failed: "no audio" } } }),
      load_config: () => ({}),
      load_songs: () => ({ folder: "/m", count: 5, processed: tunes, processed_count: 5, analyzed_count: 2, analysis_busy_count: 0 }),
      load_playback_queue: () => [],
      load_profiles: () => ({ active: null, profiles: [], scores: [] }),
      enqueue: () => null,
    });
    renderWithProviders(<Screen />);
    await screen.findByText("Analyzing 40%");
    const rowOf = (title: string) => [...document.querySelectorAll(".song-title")].find((node) => node.textContent === title)!.closest<HTMLElement>("[role=row]")!;
    const actions = (title: string) =>
      [...rowOf(title).querySelectorAll<HTMLElement>(".col-actions *")].map((node) =>
        [node.tagName, node.className, node.getAttribute("aria-label"), node.getAttribute("role"), (node as HTMLButtonElement).disabled, node.getAttribute("aria-busy"), node.getAttribute("aria-hidden")].join("|"),
      );
    const titles = tunes.map((song) => song.title);
    const before = titles.map(actions);
    expect(before.map((row) => row.filter((node) => node.startsWith("BUTTON")).length)).toEqual([2, 2, 1, 1, 1]);
    expect(rowOf("Ready").querySelector(".col-actions [data-state]")).toBeNull();

    for (const title of titles) fireEvent.pointerEnter(rowOf(title));
    await waitFor(() => expect(rowOf("Ready").querySelector(".col-actions [data-state]")).not.toBeNull());
    expect(titles.map(actions)).toEqual(before);

    fireEvent.click(within(rowOf("Fresh")).getByRole("button", { name: /^Analyze Fresh/ }));
    await waitFor(() => expect(transport.callsOf("enqueue")).toHaveLength(1));
  });

  it("follow a change of the interface language", async () => {
    library([makeSong({ title: "Fresh" })]);
    renderWithProviders(<Screen />);
    await screen.findByText("Not analyzed");
    act(() => setLanguage("de"));
    expect(await screen.findByText("Nicht analysiert")).toBeTruthy();
    expect(screen.getByRole("button", { name: /^Titel|^Song/ })).toBeTruthy();
  });
});

describe("library start", { timeout: 20000 }, () => {
  // A large library's menu takes long to read: the list's first page is drawn before it is asked for.
  it("asks for the menu once the list has drawn its first page, and for it alone at once", async () => {
    listDrawnStore.set(false);
    let answerPage: (page: SongsStore) => void = () => undefined;
    const transport = fakeTransport({
      load_songs_meta: () => ({ count: 1, folder: "/m", processed_count: 1, songs_count: 1, videos_count: 0, analyzed_count: 0 }),
      load_analysis_queue: () => ({ entries: {} }),
      load_config: () => ({}),
      load_songs: () => new Promise((resolve) => (answerPage = resolve)),
      load_playback_queue: () => [],
      load_profiles: () => ({ active: null, profiles: [], scores: [] }),
      load_library_menu_items: () => ({ hot: [], no_metadata: [], artists: [], albums: [], playlists: [], folders: [] }),
    });
    renderWithProviders(
      <>
        <MainNavigation firstIndex={3} onRowCount={() => undefined} scroller={null} />
        <Screen />
      </>,
    );
    await waitFor(() => expect(transport.callsOf("load_songs")).toHaveLength(1));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(transport.callsOf("load_library_menu_items")).toHaveLength(0);
    answerPage({ folder: "/m", count: 1, processed: [makeSong({ title: "First" })], processed_count: 1, analyzed_count: 0, analysis_busy_count: 0 });
    await screen.findByText("First");
    await waitFor(() => expect(transport.callsOf("load_library_menu_items")).toHaveLength(1));
  });
});
