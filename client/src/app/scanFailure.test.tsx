import { act, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { ThemeProvider } from "@/ui/theme";
import { LibraryLayout } from "./LibraryLayout";

// The main window says that a library scan failed, and why: its progress would just stop.
describe("a failed library scan", { timeout: 20000 }, () => {
  it("shows an error toast with the reason", async () => {
    const transport = fakeTransport({
      load_config: () => ({}),
      load_songs_meta: () => ({ count: 20000, folder: "/m", processed_count: 3500, songs_count: 3500, videos_count: 0, analyzed_count: 0 }),
      load_analysis_queue: () => ({ entries: {} }),
      load_playback_queue: () => [],
      load_profiles: () => ({ active: null, profiles: [], scores: [] }),
      is_ready: () => true,
      set_remote_microphones: () => null,
    });
    renderWithProviders(
      <ThemeProvider initial="dark">
        <LibraryLayout />
      </ThemeProvider>,
    );
    await act(async () => undefined);
    act(() => transport.emit("scan-error", "could not store the songs found: database is locked"));
    expect(await screen.findByText("Library scan failed: could not store the songs found: database is locked")).toBeTruthy();
  });
});
