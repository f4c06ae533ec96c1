import { act, screen } from "@testing-library/react";
import { Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { PlaybackRoute } from "./PlaybackRoute";

const handlers = { load_config: () => ({}), ensure_mp3_stems: () => null, load_transcript: () => ({ segments: [] }), set_playback_status: () => null, set_playback_progress: () => null, set_playback_options: () => null, load_profiles: () => ({ active: null, profiles: [], scores: [] }), load_playback_queue: () => [] };

function route(path: string, session: unknown = null) {
  window.history.pushState({}, "", path);
  const fake = fakeTransport({ ...handlers, load_playback_session: () => session });
  renderWithProviders(
    <Routes>
      <Route path="/playback" element={<PlaybackRoute />} />
      <Route path="/" element={<div data-testid="home" />} />
    </Routes>,
    { path: "/playback" },
  );
  return fake;
}

beforeEach(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});
afterEach(() => window.history.pushState({}, "", "/"));

describe("playback route", () => {
  it("leaves for the start page without a valid session in classic mode", async () => {
    route("/playback");
    await screen.findByTestId("home");
  });

  it("shows the stored session in the playback window and follows a new one", async () => {
    const fake = route("/playback?session=1", { song: makeSong({ title: "First" }), queuePlayback: false });
    await screen.findAllByText("First");
    act(() => fake.emit("playback-session-changed", { song: makeSong({ title: "Second" }), queuePlayback: true, playbackId: "3" }));
    await screen.findAllByText("Second");
    expect(screen.queryByText("First")).toBeNull();
  });

  it("leaves the playback window for the start page when no session was ever saved", async () => {
    route("/playback?session=1");
    await screen.findByTestId("home");
  });
});
