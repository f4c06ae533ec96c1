import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { openDialog } from "@/ui/dialogMode";
import { setupGateStore } from "@/queries/setupGate";
import { emptyLibraryFilters, libraryFiltersStore, librarySearch, resetLibraryFilters } from "@/queries/libraryFilters";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { BulkDeleteCacheDialog } from "./BulkActionsMenu";
import { ChangeLanguageDialog } from "./dialogs";
import { useAnalysis } from "./useAnalysis";

let analysis: ReturnType<typeof useAnalysis> | null = null;
function Probe() {
  analysis = useAnalysis();
  return null;
}

beforeEach(() => resetLibraryFilters());
afterEach(() => act(() => openDialog(null)));

describe("bulk analysis actions", () => {
  it("sends the filter in force with the search and shows no count toast for Analyze all", async () => {
    const transport = fakeTransport({ enqueue: () => 4 });
    libraryFiltersStore.set({ ...emptyLibraryFilters, artist: "A" });
    librarySearch.set("love");
    renderWithProviders(<Probe />);
    await act(() => analysis!.enqueueAll());
    expect(transport.callsOf("enqueue")).toEqual([
      {
        target: {
          kind: "filter",
          filters: { artist: "A", album: null, playlist: null, folder: null, query: null, status: null, transcript_source: null, search: "love" },
        },
      },
    ]);
    expect(screen.queryByText(/4 songs/)).toBeNull();
  });

  it.each([
    ["reanalyzeAllFull", "reanalyze_full", 3, "Queued 3 songs for full reanalysis"],
    ["deleteSongCacheAll", "delete_song_cache", 1, "cache deleted for 1 song"],
    ["realignAll", "realign", 0, "No eligible songs for realigning in the current filter"],
  ] as const)("%s answering %i toasts by its mode", async (operation, command, count, text) => {
    fakeTransport({ [command]: () => count });
    renderWithProviders(<Probe />);
    await act(() => analysis![operation]());
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("shows only the error toast when a command fails", async () => {
    fakeTransport({
      refresh_metadata: () => {
        throw new Error("library offline");
      },
    });
    renderWithProviders(<Probe />);
    let result: unknown;
    await act(async () => {
      result = await analysis!.refreshMetadata("h");
    });
    expect(result).toBeUndefined();
    expect(await screen.findByText("Error while running an analysis action: library offline")).toBeTruthy();
  });

  it("says when the analysis tools are missing and offers the setup", async () => {
    fakeTransport({
      is_ready: () => false,
      enqueue: () => {
        throw new Error("The analysis toolchain is not installed. Run the setup to install it.");
      },
    });
    renderWithProviders(<Probe />);
    setupGateStore.set(false);
    await act(() => analysis!.enqueueOne("h"));
    expect(await screen.findByText("The analysis tools are not installed. Run the setup to install them.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Run setup" }));
    expect(setupGateStore.get()).toBe(true);
  });
});

describe("bulk delete cache", () => {
  it("asks first and deletes only after the confirmation", async () => {
    const transport = fakeTransport({ delete_song_cache: () => 2, load_songs: () => ({ processed: [], processed_count: 0, analyzed_count: 7, analysis_busy_count: 0, folder: "f", count: 0 }), load_config: () => ({}) });
    renderWithProviders(<BulkDeleteCacheDialog />);
    act(() => openDialog("bulk-delete-cache"));
    expect(await screen.findByRole("heading", { name: "Delete the cache of the filtered songs?" })).toBeTruthy();
    expect(transport.callsOf("delete_song_cache")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Delete cache" }));
    await waitFor(() => expect(transport.callsOf("delete_song_cache")).toHaveLength(1));
  });

  it("deletes nothing on Cancel", async () => {
    const transport = fakeTransport({ delete_song_cache: () => 2, load_songs: () => ({ processed: [], processed_count: 0, analyzed_count: 7, analysis_busy_count: 0, folder: "f", count: 0 }), load_config: () => ({}) });
    renderWithProviders(<BulkDeleteCacheDialog />);
    act(() => openDialog("bulk-delete-cache"));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Delete the cache of the filtered songs?" })).toBeNull());
    expect(transport.callsOf("delete_song_cache")).toHaveLength(0);
  });
});

describe("change language", () => {
  const song = makeSong({ file_hash: "a".repeat(32), language: "en", is_analyzed: true });

  it("keeps Select off for the song's own language in force mode", async () => {
    fakeTransport({});
    renderWithProviders(<ChangeLanguageDialog />);
    act(() => openDialog({ mode: "language", song }));
    const select = await screen.findByRole("button", { name: "Select" });
    expect((select as HTMLButtonElement).disabled).toBe(true);
  });

  it("waits for the answer: a refusal keeps the dialog open with the error, a success closes it", async () => {
    let fail = true;
    const transport = fakeTransport({
      realign: () => {
        if (fail) throw new Error("song is busy");
        return 1;
      },
      reanalyze_transcript: () => 1,
    });
    renderWithProviders(<ChangeLanguageDialog />);
    act(() => openDialog({ mode: "language", song }));
    const modeSelect = await screen.findByRole("combobox", { name: "Mode" });
    fireEvent.click(modeSelect);
    fireEvent.click(await screen.findByRole("option", { name: "Realign saved lyrics" }));
    const select = screen.getByRole("button", { name: "Select" });
    await waitFor(() => expect((select as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(select);
    expect(await screen.findByText("Error while running an analysis action: song is busy")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Select Language" })).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Select" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Select Language" })).toBeNull());
    expect(transport.callsOf("realign")).toEqual([
      { target: { kind: "hashes", hashes: [song.file_hash] }, language: "en" },
      { target: { kind: "hashes", hashes: [song.file_hash] }, language: "en" },
    ]);
  });
});
