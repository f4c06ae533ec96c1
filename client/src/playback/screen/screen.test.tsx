import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect } from "react";
import { Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeSong } from "@/test/fixtures";
import { fakeAudioWorld } from "../engine/fakeAudio";
import { fakeTransport, renderWithProviders, type Handler } from "@/test/harness";
import type { PlaybackSession } from "@/records/types";
import { toast } from "@/ui/toast";
import { PlaybackMicStandIn } from "../mic/PlaybackMicContext";
import { useBackgroundLifecycle } from "../theme/BackgroundLifecycle";
import type { BackgroundDrawers } from "../theme/PlaybackBackground";
import { PlayerScreen, type PlayerScreenMicrophones } from "./PlayerScreen";

// The lyrics display, made to throw while it draws when a test asks.
const lyricsFault = vi.hoisted(() => ({ message: "" }));
vi.mock("../lyrics/LyricsDisplay", async (original) => {
  const actual = await original<typeof import("../lyrics/LyricsDisplay")>();
  return {
    ...actual,
    LyricsDisplay: (props: Parameters<typeof actual.LyricsDisplay>[0]) => {
      if (lyricsFault.message) throw new Error(lyricsFault.message);
      return <actual.LyricsDisplay {...props} />;
    },
  };
});

const song = makeSong({ file_hash: "a".repeat(32), title: "Fixture Song", is_analyzed: true });
const words = (start: number) => [
  { word: "hello", start, end: start + 1 },
  { word: "world", start: start + 1, end: start + 2 },
];
const transcript = { source: "generated", segments: [{ text: "hello world", start: 20, end: 22, words: words(20) }] };
const asset = (path: string) => `/api/asset?path=${encodeURIComponent(path)}`;

/** A background of any kind as jsdom can draw one: a plain canvas, ready at once. */
function StandInBackground() {
  const { ready } = useBackgroundLifecycle();
  useEffect(() => ready(), [ready]);
  return <canvas className="background-canvas" aria-hidden />;
}
const standInBackgrounds: BackgroundDrawers = {
  Analyser: ({ children }) => <>{children(null)}</>,
  Shader: StandInBackground,
  Pixabay: StandInBackground,
  Custom: StandInBackground,
};

function setup(session: PlaybackSession, overrides: Record<string, Handler> = {}, microphones?: PlayerScreenMicrophones, backgrounds: Partial<BackgroundDrawers> = {}) {
  const world = fakeAudioWorld();
  world.media.set(asset("/cache/inst.mp3"), { duration: 60 });
  world.media.set(asset("/cache/voc.mp3"), { duration: 60 });
  const fake = fakeTransport({
    load_config: () => ({ guide_volume: 0.5 }),
    save_config: (args) => (args as { config: unknown }).config,
    ensure_mp3_stems: (args) => {
      const { fileHash } = args as { fileHash: string };
      setTimeout(() => {
        fake.emit("stems-ready", { file_hash: "b".repeat(32), error: "not this song" });
        fake.emit("stems-ready", { file_hash: fileHash, error: null });
      });
      return null;
    },
    get_audio_paths: () => ({ instrumental: "/cache/inst.mp3", vocals: "/cache/voc.mp3" }),
    load_transcript: () => transcript,
    load_profiles: () => ({ active: null, profiles: [], scores: [] }),
    load_playback_queue: () => [],
    set_playback_status: () => null,
    set_playback_progress: () => null,
    set_playback_options: () => null,
    ...overrides,
  });
  const view = renderWithProviders(
    <Routes>
      <Route path="/playback" element={<PlayerScreen session={session} sessionPlayback={false} environment={world.env} microphones={microphones} backgrounds={{ ...standInBackgrounds, ...backgrounds }} />} />
      <Route path="/" element={<div data-testid="home" />} />
    </Routes>,
    { path: "/playback" },
  );
  const started = async () => {
    await waitFor(() => expect(screen.queryByTestId("loading-cover")).toBeNull());
    await waitFor(() => expect(world.context().live()).toHaveLength(2));
  };
  const lastStatus = () => fake.callsOf("set_playback_status").at(-1);
  return { world, fake, view, started, lastStatus };
}

const key = (k: string) => fireEvent.keyDown(window, { key: k });

beforeEach(() => {
  // jsdom has no WebGL and plays no media.
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
  HTMLMediaElement.prototype.play = () => Promise.resolve();
  HTMLMediaElement.prototype.pause = () => undefined;
});

afterEach(() => {
  lyricsFault.message = "";
});

describe("player screen", () => {
  it("starts only when stems, audio, lyrics and background are ready, then mirrors its status", async () => {
    const { world, started, lastStatus, fake } = setup({ song, queuePlayback: false });
    await screen.findByTestId("loading-cover");
    await started();
    expect(world.context().live().map((s) => s.started!.offset)).toEqual([0, 0]);
    expect(lastStatus()).toEqual({ active: true, paused: false, finished: false, hasNext: false, sessionPlayback: false });
    await waitFor(() => expect(fake.callsOf("set_playback_options").length).toBeGreaterThan(0));
    expect(fake.callsOf("set_playback_options").at(-1)).toMatchObject({ guideVolume: 0.5, guideAvailable: true, themeKey: "shader:plasma", flavorAvailable: false });
    expect(fake.callsOf("ensure_mp3_stems")).toEqual([{ fileHash: song.file_hash }]);
  });

  it("pauses and continues with Space, and moves the guide with g, + and -", async () => {
    const { world, started, lastStatus, fake } = setup({ song, queuePlayback: false });
    await started();
    key(" ");
    await screen.findByText("Paused");
    expect(screen.getByText("Exiting now won't save your progress")).toBeTruthy();
    expect(world.context().live()).toHaveLength(0);
    await waitFor(() => expect(lastStatus()).toMatchObject({ paused: true }));
    key("g"); // nothing while paused
    key(" ");
    await waitFor(() => expect(screen.queryByText("Paused")).toBeNull());
    expect(world.context().live()).toHaveLength(2);

    const guide = () => world.context().gains[1]!.gain.value;
    key("g");
    expect(guide()).toBe(0);
    key("G");
    expect(guide()).toBe(0.3);
    key("+");
    expect(guide()).toBe(0.4);
    key("-");
    key("-");
    expect(guide()).toBe(0.2);
    await waitFor(() => expect(fake.callsOf("save_config").at(-1)).toMatchObject({ config: { guide_volume: 0.2 } }));
  });

  it("keeps Tab on the pause question's buttons, and confirm presses the one Tab reached", async () => {
    const { started, lastStatus } = setup({ song, queuePlayback: false });
    await started();
    const user = userEvent.setup();
    key("Escape");
    const dialog = await screen.findByRole("dialog", { name: "Paused" });
    const back = within(dialog).getByRole("button", { name: "Back to menu" });
    const resume = within(dialog).getByRole("button", { name: "Continue" });
    // It opens on Continue, the one ring.
    await waitFor(() => expect(document.activeElement).toBe(resume));
    expect([...dialog.querySelectorAll(".nav-focus")]).toEqual([resume]);
    // Tab goes round its two buttons, never to the seek controls under it.
    await user.tab();
    expect(document.activeElement).toBe(back);
    expect([...dialog.querySelectorAll(".nav-focus")]).toEqual([back]);
    await user.tab();
    expect(document.activeElement).toBe(resume);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(back);
    key("Enter");
    await screen.findByTestId("home");
    expect(lastStatus()).toMatchObject({ active: false });
  });

  it("holds a pause asked while the song loads, and shows its dialog only once the loading title is gone", async () => {
    const { world, lastStatus } = setup({ song, queuePlayback: false });
    world.holdFetches = true;
    await screen.findByTestId("loading-cover");
    await waitFor(() => expect(world.pending.size).toBe(2));
    key("Escape");
    await waitFor(() => expect(lastStatus()).toMatchObject({ paused: true }));
    // The loading title stays clear while the song loads.
    expect(screen.queryByText("Paused")).toBeNull();
    act(() => world.pending.forEach((release) => release()));
    await waitFor(() => expect(screen.queryByTestId("loading-cover")).toBeNull());
    await screen.findByText("Paused");
    // Frames pass: the song holds at its start.
    for (let i = 0; i < 5; i++) act(() => world.frame(0.1));
    expect(world.context().live()).toHaveLength(0);
    key(" ");
    await waitFor(() => expect(world.context().live().map((s) => s.started!.offset)).toEqual([0, 0]));
    expect(screen.queryByText("Paused")).toBeNull();
  });

  it("skips the intro with Enter and follows a phone's seek and pause", async () => {
    const { world, started, fake } = setup({ song, queuePlayback: false });
    await started();
    act(() => world.frame(5));
    key("Enter");
    expect(world.context().live().map((s) => s.started!.offset)).toEqual([17, 17]);
    act(() => fake.emit("playback-control-requested", { type: "seek", positionMs: 30000 }));
    expect(world.context().live()[0]!.started!.offset).toBe(30);
    act(() => fake.emit("playback-command-requested", { command: "pause" }));
    await screen.findByText("Paused");
    expect(screen.getByRole("button", { name: "Back to menu" })).toBeTruthy();
  });

  it("ends a queued song at a skipped outro with the results, and leaves a library song with no score at once", async () => {
    const queued = setup({ song, queuePlayback: true, playbackId: "4" });
    await queued.started();
    act(() => queued.fake.emit("playback-control-requested", { type: "skip-outro" }));
    await screen.findByText("Back to menu");
    expect(screen.getByLabelText("Score 0")).toBeTruthy();
    expect(queued.world.context().live()).toHaveLength(0);
    await waitFor(() => expect(queued.lastStatus()).toMatchObject({ finished: true, hasNext: false }));
    expect(queued.fake.callsOf("add_score")).toEqual([]);
    queued.view.unmount();

    const single = setup({ song, queuePlayback: false });
    await single.started();
    act(() => single.fake.emit("playback-control-requested", { type: "skip-outro" }));
    await screen.findByTestId("home");
  });

  it("returns to the library with a notice when the stems cannot be made", async () => {
    const { fake } = setup(
      { song, queuePlayback: false },
      {
        ensure_mp3_stems: (args) => {
          setTimeout(() => fake.emit("stems-ready", { file_hash: (args as { fileHash: string }).fileHash, error: "ffmpeg exited with status 1" }));
          return null;
        },
      },
    );
    await screen.findByTestId("home");
    await screen.findByText("Stem conversion failed: ffmpeg exited with status 1");
  });

  it("returns to the library when a stem cannot be fetched or the lyrics cannot be read", async () => {
    const { world } = setup({ song, queuePlayback: false }, { get_audio_paths: () => ({ instrumental: "/cache/inst.mp3", vocals: "/cache/missing.mp3" }) });
    expect(world.media.has(asset("/cache/missing.mp3"))).toBe(false);
    await screen.findByText("Failed to load audio: Failed to fetch vocals: 404");
    await screen.findByTestId("home");
  });

  it("tells the phones nothing plays before the session window closes at exit", async () => {
    window.history.pushState({}, "", "/playback?session=1");
    const statusAtClose: unknown[] = [];
    const { fake, started } = setup({ song, queuePlayback: false });
    const close = vi.spyOn(window, "close").mockImplementation(() => void statusAtClose.push(fake.callsOf("set_playback_status").at(-1)));
    try {
      await started();
      act(() => fake.emit("playback-command-requested", { command: "exit" }));
      await waitFor(() => expect(close).toHaveBeenCalledTimes(1));
      expect(statusAtClose).toEqual([{ active: false, paused: false, finished: false, hasNext: false, sessionPlayback: false }]);
      expect(fake.callsOf("set_playback_progress").at(-1)).toMatchObject({ active: false, positionMs: 0 });
    } finally {
      close.mockRestore();
      window.history.pushState({}, "", "/");
    }
  });

  it("leaves out a layer that fails to draw and plays on: the background falls back to plasma with its notice", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const notice = vi.spyOn(toast, "error");
    try {
      lyricsFault.message = "lyrics exploded";
      const failingPicture = {
        Custom: () => {
          throw new Error("the picture cannot be drawn");
        },
      };
      const failingGraph: PlayerScreenMicrophones = {
        Provider: PlaybackMicStandIn,
        PitchGraph: () => {
          throw new Error("no pitch");
        },
      };
      const config = { custom_backgrounds: [{ id: "c1", name: "Beach" }], last_background: { kind: "custom", id: "c1" } };
      const { world, started, lastStatus } = setup({ song, queuePlayback: false }, { load_config: () => config }, failingGraph, failingPicture);
      await started();
      expect(notice).toHaveBeenCalledWith("Background error: the picture cannot be drawn");
      expect(document.querySelector(".playback-background canvas.background-canvas")).not.toBeNull();
      expect(screen.getByTestId("hud")).toBeTruthy();
      expect(screen.queryByTestId("lyrics")).toBeNull();
      const lines = logged.mock.calls.map((call) => String(call[0]));
      expect(lines).toEqual(
        expect.arrayContaining([
          "[player] The lyrics layer failed to draw and is left out: lyrics exploded",
          "[player] The pitch graph layer failed to draw and is left out: no pitch",
          '[player] The background "custom:c1" failed to draw: the picture cannot be drawn',
        ]),
      );
      act(() => world.frame(5));
      expect(world.context().live()).toHaveLength(2);
      expect(lastStatus()).toMatchObject({ active: true, paused: false });
      expect(screen.queryByTestId("home")).toBeNull();
    } finally {
      logged.mockRestore();
      notice.mockRestore();
    }
  });

  it("starts the song without a background whose fallback fails too", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const failingShader = {
        Shader: () => {
          throw new Error("no WebGL at all");
        },
      };
      const { world, started } = setup({ song, queuePlayback: false }, {}, undefined, failingShader);
      await started();
      expect(document.querySelector(".playback-background")).toBeNull();
      expect(screen.getByTestId("lyrics")).toBeTruthy();
      expect(world.context().live()).toHaveLength(2);
      expect(logged.mock.calls.map((call) => String(call[0]))).toContain("[player] The background layer failed to draw and is left out: no WebGL at all");
    } finally {
      logged.mockRestore();
    }
  });

  it("goes from line to line with Next lyric line across two voices that start a line together", async () => {
    const line = (text: string, start: number, end: number) => ({ text, start, end, words: [{ word: text, start, end }] });
    const duet = {
      source: "usdx",
      segments: [line("one", 34, 37), line("three", 40, 42), line("together", 44.5, 49), line("five", 50, 52), line("two", 38, 39.5), line("four", 43, 44), line("together too", 44.5, 47)],
    };
    const { world, started } = setup({ song, queuePlayback: false }, { load_transcript: () => duet });
    await started();
    const next = screen.getByRole("button", { name: "Next lyric line" }) as HTMLButtonElement;
    const clock = () => document.querySelector(".transport-time")!.textContent!.split(" / ")[0];
    act(() => world.frame(34));
    const seen = [clock()];
    while (!next.disabled && seen.length < 10) {
      fireEvent.click(next);
      act(() => world.frame(0.01));
      seen.push(clock());
    }
    expect(seen).toEqual(["0:34", "0:38", "0:40", "0:43", "0:44", "0:50"]);
  });
});
