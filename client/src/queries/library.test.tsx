import { act, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeTransport, freshClient, renderWithProviders } from "@/test/harness";
import type { SongsMeta } from "@/records/types";
import { useAnalysisQueue, useSongsMeta } from "./library";

const meta = (count: number, processed: number): SongsMeta => ({ count, folder: "/m", processed_count: processed, songs_count: count, videos_count: 0, analyzed_count: 0 });

function MetaProbe() {
  useSongsMeta();
  return null;
}
function QueueProbe() {
  useAnalysisQueue();
  return null;
}

afterEach(() => vi.useRealTimers());

describe("polls", () => {
  // Each case: the counts the polls answer, and the list's refreshes after the first and each poll.
  const ended = { ...meta(10, 4), scanning: false, scan_error: "could not store the songs found: database is locked" };
  it.each([
    ["on every poll of a running scan and once when it finishes", [meta(10, 4), meta(10, 8), meta(10, 10), meta(10, 10)], [1, 2, 3, 3]],
    ["once when a scan ends short of its count, failed or not, and then no more", [{ ...meta(10, 4), scanning: true }, ended, ended, ended], [1, 2, 2, 2]],
    ["never while a rescan of an unchanged library runs", Array.from({ length: 4 }, () => ({ ...meta(10, 10), scanning: true })), [0, 0, 0, 0]],
    [
      "once more when a scan whose counts were whole ends, and then no more",
      [{ ...meta(10, 4), scanning: true }, { ...meta(10, 10), scanning: true }, { ...meta(10, 10), scanning: false }, { ...meta(10, 10), scanning: false }],
      [1, 2, 3, 3],
    ],
  ])("refreshes the list and menu %s", async (_name, answers: SongsMeta[], [first, ...refreshes]: number[]) => {
    fakeTransport({ load_songs_meta: () => answers.shift() });
    const client = freshClient();
    const spy = vi.spyOn(client, "invalidateQueries");
    renderWithProviders(<MetaProbe />, { client });
    const songsRefreshes = () => spy.mock.calls.filter(([filters]) => JSON.stringify(filters?.queryKey) === '["songs"]').length;
    await waitFor(() => expect(answers).toHaveLength(3));
    await waitFor(() => expect(songsRefreshes()).toBe(first));
    for (const expected of refreshes) {
      await act(() => client.refetchQueries({ queryKey: ["songs-meta"] }));
      await waitFor(() => expect(songsRefreshes()).toBe(expected));
    }
    expect(answers).toHaveLength(0);
  });

  it("refreshes once for a scan that ran between two polls, and not for equal counts", async () => {
    // The injected counts equal the first answer: nothing; the scan's 5 songs arrive finished.
    window.__QUILLBORANT_SONGS_META__ = meta(0, 0);
    const answers = [meta(0, 0), meta(5, 5), meta(5, 5)];
    fakeTransport({ load_songs_meta: () => answers.shift() });
    const client = freshClient();
    const spy = vi.spyOn(client, "invalidateQueries");
    const refreshes = () => spy.mock.calls.map(([filters]) => JSON.stringify(filters?.queryKey));
    try {
      renderWithProviders(<MetaProbe />, { client });
      await waitFor(() => expect(answers).toHaveLength(2));
      expect(refreshes()).toEqual([]);
      await act(() => client.refetchQueries({ queryKey: ["songs-meta"] }));
      await waitFor(() => expect(refreshes()).toEqual(['["songs"]', '["menu"]']));
      await act(() => client.refetchQueries({ queryKey: ["songs-meta"] }));
      expect(refreshes()).toHaveLength(2);
    } finally {
      delete window.__QUILLBORANT_SONGS_META__;
    }
  });

  it("refreshes on a changed queue only, never at the first fetch", async () => {
    const answers = [{ entries: { a: "Queued" } }, { entries: { a: "Queued" } }, { entries: { a: { Analyzing: 5 } } }];
    fakeTransport({ load_analysis_queue: () => answers.shift() });
    const client = freshClient();
    const spy = vi.spyOn(client, "invalidateQueries");
    renderWithProviders(<QueueProbe />, { client });
    await waitFor(() => expect(client.getQueryData(["analysis-queue"])).toBeTruthy());
    await act(() => client.refetchQueries({ queryKey: ["analysis-queue"] }));
    expect(spy).not.toHaveBeenCalled();
    await act(() => client.refetchQueries({ queryKey: ["analysis-queue"] }));
    await waitFor(() => expect(spy.mock.calls.map(([f]) => f?.queryKey?.[0]).sort()).toEqual(["menu", "songs", "songs-meta"]));
  });
});
