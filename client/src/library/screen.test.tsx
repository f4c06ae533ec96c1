import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { useMainScreenNavigation } from "@/nav/useMainScreenNavigation";
import { sidebarOpenStore } from "@/ui/sidebarState";
import type { AppConfig, LoadSongsParams } from "@/records/types";
import { librarySearch, resetLibraryFilters } from "@/queries/libraryFilters";
import { setLanguage, translate } from "@/i18n/core";
import { LibraryScreen } from "./LibraryScreen";
import type { LibrarySlots } from "./slots";

const songs = [
  makeSong({ title: "Alpha", artist: "", is_analyzed: true, language: "und" }),
  makeSong({ title: "Beta", artist: "B", path: "/m/b.KVX", is_analyzed: true, transcript_source: "Usdx" }),
];

function library(config: AppConfig = {}, overrides: Parameters<typeof fakeTransport>[0] = {}) {
  let stored = config;
  return fakeTransport({
    load_songs_meta: () => ({ count: 2, folder: "/m", processed_count: 2, songs_count: 2, videos_count: 0, analyzed_count: 2 }),
    load_analysis_queue: () => ({ entries: {} }),
    load_config: () => stored,
    save_config: (args) => {
      stored = (args as { config: AppConfig }).config;
      return stored;
    },
    load_songs: () => ({ folder: "/m", count: 2, processed: songs, processed_count: 2, analyzed_count: 2, analysis_busy_count: 0 }),
    load_playback_queue: () => [],
    load_profiles: () => ({ active: null, profiles: [], scores: [] }),
    ...overrides,
  });
}

/** A key as a person presses it: at the element that has the keyboard's focus. */
const press = (key: string) => act(() => void (document.activeElement ?? window).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));

// What other features draw into the screen is left out here; the shell's tests draw it.
const slots: LibrarySlots = { QueuePanel: () => null, SongDetails: () => null, BulkActions: () => null, SongActions: () => null };

beforeEach(() => resetLibraryFilters());

describe("library screen", () => {
  it("lists the first page with badges and dashes", async () => {
    library();
    renderWithProviders(<LibraryScreen slots={slots} />);
    expect(await screen.findByText("Alpha")).toBeTruthy();
    expect(screen.getByText("KVX")).toBeTruthy();
    expect(screen.getByText("USDX")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.queryByText("UN")).toBeNull();
  });

  it("saves the sort of a header click over the whole configuration", async () => {
    const transport = library({ language: "de", unknown_field: 7, song_list_sort: null });
    renderWithProviders(<LibraryScreen slots={slots} />);
    fireEvent.click(await screen.findByRole("button", { name: /^Song/ }));
    await waitFor(() => expect(transport.callsOf("save_config")).toHaveLength(1));
    expect(transport.callsOf("save_config")[0]).toEqual({
      config: { language: "de", unknown_field: 7, song_list_sort: [{ column: "title", direction: "ascending" }] },
    });
    await waitFor(() => {
      const last = transport.callsOf("load_songs").at(-1) as { params: LoadSongsParams };
      expect(last.params.sort).toEqual([{ column: "title", direction: "ascending" }]);
    });
  });

  it("sets the search once, 500 ms after the last keystroke, as typed", async () => {
    library();
    renderWithProviders(<LibraryScreen slots={slots} />);
    const box = await screen.findByRole("searchbox", { name: "Search songs" });
    vi.useFakeTimers();
    try {
      for (const text of ["a", "ab", "abc "]) {
        fireEvent.change(box, { target: { value: text } });
        act(() => vi.advanceTimersByTime(200));
      }
      expect(librarySearch.get()).toBe("");
      act(() => vi.advanceTimersByTime(300));
      expect(librarySearch.get()).toBe("abc ");
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks for the first page in the stored sort while the counts are still on their way", async () => {
    const sort = [{ column: "artist" as const, direction: "descending" as const }];
    let answerMeta: (meta: unknown) => void = () => undefined;
    const counted = library({ song_list_sort: sort }, { load_songs_meta: () => new Promise((resolve) => (answerMeta = resolve)) });
    renderWithProviders(<LibraryScreen slots={slots} />);
    await waitFor(() => expect(counted.callsOf("load_songs")).toHaveLength(1));
    expect(counted.callsOf("load_songs")[0]).toMatchObject({ params: { skip: 0, take: 25, sort } });
    expect(screen.queryByText("Alpha")).toBeNull();
    answerMeta({ count: 2, folder: "/m", processed_count: 2, songs_count: 2, videos_count: 0, analyzed_count: 2 });
    expect(await screen.findByText("Alpha")).toBeTruthy();
  });

  // The counts 0 of 0 are a scan not stored yet or a scan that found nothing: the scan's state
  // tells them apart. Each case: the source, the counts' scan fields, whether the spinner shows,
  // and the list's text.
  const stillScanning = "This library is empty or still being scanned.";
  it.each([
    ["a folder scan under way", "folder", { scanning: true, unreadable_count: 0 }, true, stillScanning],
    ["counts without the scan's state", "folder", {}, true, stillScanning],
    ["an empty folder scanned", "folder", { scanning: false, unreadable_count: 0 }, false, "No playable songs were found in this folder."],
    ["a folder of one unreadable file", "folder", { scanning: false, unreadable_count: 1 }, false, "No playable songs were found in this folder. 1 file could not be read."],
    ["a folder of two unreadable files", "folder", { scanning: false, unreadable_count: 2 }, false, "No playable songs were found in this folder. 2 files could not be read."],
    ["a Plex library that lists nothing", "plex", { scanning: false, unreadable_count: 0 }, false, "No playable songs were found in Plex Media Server."],
    ["a Jellyfin library that lists nothing", "jellyfin", { scanning: false, unreadable_count: 0 }, false, "No playable songs were found in Jellyfin."],
    ["a Navidrome scan under way", "navidrome", { scanning: true, unreadable_count: 0 }, true, stillScanning],
  ] as const)("0 of 0 songs, %s", async (_name, kind, scan, spinner, text) => {
    const source = kind === "folder" ? { kind, path: "/m" } : { kind, base_url: "http://127.0.0.1:1" };
    library({ library_source: source } as AppConfig, {
      load_songs_meta: () => ({ count: 0, folder: "/m", processed_count: 0, songs_count: 0, videos_count: 0, analyzed_count: 0, ...scan }),
      load_songs: () => ({ folder: "/m", count: 0, processed: [], processed_count: 0, analyzed_count: 0, analysis_busy_count: 0 }),
    });
    renderWithProviders(<LibraryScreen slots={slots} />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByText("No songs found")).toBeTruthy();
    expect(screen.queryByText(/^Connecting to/) !== null).toBe(spinner);
  });

  // A scan that has ended, failed or not, shows no progress; a failure stays readable. Each case:
  // the counts' scan fields, whether the progress bar shows, and the failure shown.
  const lockFailure = "could not store the songs found: database is locked";
  it.each([
    ["a store under way", { scanning: true }, true, null],
    ["a store that failed on another program's lock", { scanning: false, scan_error: lockFailure }, false, `The last library scan failed: ${lockFailure}`],
    ["a scan that ended with files it could not read", { scanning: false, unreadable_count: 3 }, false, null],
  ] as const)("1,500 of 20,000 songs, %s", async (_name, scan, progress, failure) => {
    library({ library_source: { kind: "folder", path: "/m" } } as AppConfig, {
      load_songs_meta: () => ({ count: 20000, folder: "/m", processed_count: 1500, songs_count: 1500, videos_count: 0, analyzed_count: 0, ...scan }),
    });
    renderWithProviders(<LibraryScreen slots={slots} />);
    expect(await screen.findByText("Alpha")).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("progressbar") !== null).toBe(progress));
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(failure);
  });

  it("says why the first scan failed beside the empty library's choices", async () => {
    fakeTransport({
      load_songs_meta: () => ({ count: 0, folder: "", processed_count: 0, songs_count: 0, videos_count: 0, analyzed_count: 0, scanning: false, scan_error: lockFailure }),
      load_config: () => ({ library_source: { kind: "folder", path: "/m" } }),
    });
    renderWithProviders(<LibraryScreen slots={slots} />);
    expect(await screen.findByText("No library yet")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(`The last library scan failed: ${lockFailure}`);
  });

  it("shows the empty library with its four choices when no folder is set", async () => {
    fakeTransport({ load_songs_meta: () => ({ count: 3, folder: "", processed_count: 3, songs_count: 3, videos_count: 0, analyzed_count: 0 }), load_config: () => ({}) });
    renderWithProviders(<LibraryScreen slots={slots} />);
    expect(await screen.findByText("No library yet")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Connect Plex", "Connect Navidrome", "Connect Jellyfin", "Select folder"]);
  });

  // In a narrow window the sidebar's toggle leads the library's toolbar. Each step: the key, then
  // the toolbar's ring and whether the sidebar is open.
  const narrowSteps: [key: string, ring: string | null, sidebarOpen: boolean][] = [
    ["ArrowDown", null, false],
    ["ArrowUp", "Toggle sidebar", false],
    ["ArrowRight", "Search songs", false],
    ["ArrowLeft", "Toggle sidebar", false],
    ["ArrowLeft", null, false],
    ["Tab", "Toggle sidebar", false],
    ["Tab", "Search songs", false],
    ["Tab", "All statuses", false],
    ["ArrowLeft", "Search songs", false],
    ["ArrowLeft", "Toggle sidebar", false],
    ["Enter", "Toggle sidebar", true],
  ];

  it("reaches the sidebar's toggle of a narrow window's toolbar by the arrows and by Tab, and Enter presses it", async () => {
    library();
    const narrowQuery = window.matchMedia("(max-width: 767.98px)");
    vi.spyOn(window, "matchMedia").mockImplementation((query) => ({ ...narrowQuery, media: query, matches: query.includes("767.98") }));
    vi.spyOn(performance, "now").mockImplementation(() => (now += 1000));
    let now = 0;
    sidebarOpenStore.set(false);
    const Navigation = () => {
      useMainScreenNavigation({ overlayOpen: false, onBack: () => undefined });
      return null;
    };
    renderWithProviders(
      <>
        <Navigation />
        <LibraryScreen slots={slots} />
      </>,
    );
    await screen.findByText("Alpha");
    const toolbarRing = () => {
      const ring = document.querySelector(".library-toolbar .nav-focus");
      if (!ring) return null;
      return ring.querySelector("input")?.getAttribute("aria-label") ?? (ring.getAttribute("role") === "combobox" ? ring.textContent : ring.getAttribute("aria-label"));
    };
    const seen: [string, string | null, boolean][] = [];
    for (const [key] of narrowSteps) {
      press(key);
      await act(() => new Promise((resolve) => setTimeout(resolve, 30)));
      seen.push([key, toolbarRing(), sidebarOpenStore.get()]);
    }
    expect(seen).toEqual(narrowSteps);
  });

  it.each(["table", "grid"] as const)("draws the %s's rows in the interface language and follows a change of it", async (view) => {
    const fresh = makeSong({ title: "Gamma", path: "/m/g.mp3", file_hash: "c".repeat(32), is_analyzed: false });
    library({ song_list_view: view }, { load_songs: () => ({ folder: "/m", count: 1, processed: [fresh], processed_count: 1, analyzed_count: 0, analysis_busy_count: 0 }) });
    const actions: LibrarySlots["SongActions"] = ({ song }) => <span>{translate("library.quickActions.analyzeLabel", { title: song.title })}</span>;
    renderWithProviders(<LibraryScreen slots={{ ...slots, SongActions: actions }} />);
    const english = "Analyze Gamma. Right-click for analysis options.";
    expect(await screen.findByText("Not analyzed")).toBeTruthy();
    expect(screen.getByText(english)).toBeTruthy();
    try {
      act(() => setLanguage("de"));
      expect(screen.getByText("Nicht analysiert")).toBeTruthy();
      expect(screen.getByText("Gamma analysieren. Rechtsklick für Analyseoptionen.")).toBeTruthy();
      expect(screen.queryByText("Not analyzed")).toBeNull();
      expect(screen.queryByText(english)).toBeNull();
    } finally {
      act(() => setLanguage("en"));
    }
  });
});
