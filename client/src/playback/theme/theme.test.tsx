import { act, cleanup, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, freshClient } from "@/test/harness";
import type { AppConfig } from "@/records/types";
import { toast } from "@/ui/toast";
import { BackgroundLifecycleProvider, fallbackRestarts, useBackgroundLifecycle } from "./BackgroundLifecycle";
import { PlaybackThemeProvider, usePlaybackThemeActions, usePlaybackThemeState, type PlaybackThemeActions } from "./PlaybackThemeProvider";
import { themeKey } from "@/records/themes";
import { flavorsWithoutStockVideos } from "@/ui/stockVideos";

function themes(config: AppConfig, song = makeSong()) {
  const fake = fakeTransport({ save_config: (args) => (args as { config: unknown }).config, load_config: () => config, ensure_playable_source_video: () => "/videos/playable.mp4" });
  let actions: PlaybackThemeActions | undefined;
  function Probe() {
    const state = usePlaybackThemeState();
    actions = usePlaybackThemeActions();
    themeKeys = state.themes.map(themeKey);
    return <div data-testid="theme">{`${themeKey(state.theme)}|${state.videoFlavor}|${state.sourceVideoPath ?? ""}`}</div>;
  }
  const client = freshClient();
  client.setQueryData(["config"], config);
  render(
    <QueryClientProvider client={client}>
      <PlaybackThemeProvider song={song} config={config}>
        <Probe />
      </PlaybackThemeProvider>
    </QueryClientProvider>,
  );
  return {
    fake,
    act: (run: (a: PlaybackThemeActions) => void) => act(() => run(actions!)),
    shown: () => screen.getByTestId("theme").textContent,
    keys: () => themeKeys,
  };
}
let themeKeys: string[] = [];

describe("theme provider", () => {
  it("cycles from the last custom background to plasma and remembers the choice", async () => {
    const t = themes({ custom_backgrounds: [{ id: "c1", name: "Beach" }], last_background: { kind: "custom", id: "c1" }, last_video_flavor: 7 });
    expect(t.shown()).toBe("custom:c1|space|");
    t.act((a) => a.cycleTheme());
    expect(t.shown()).toBe("shader:plasma|space|");
    t.act((a) => a.selectTheme("nonsense"));
    t.act((a) => a.cycleFlavor());
    expect(t.shown()).toBe("shader:plasma|city|");
    await vi.waitFor(() => expect(t.fake.callsOf("save_config").length).toBe(2));
    expect(t.fake.callsOf("save_config").map((c) => (c as { config: AppConfig }).config)).toEqual([
      expect.objectContaining({ last_background: { kind: "built_in_shader", id: "plasma" } }),
      expect.objectContaining({ last_video_flavor: 3 }),
    ]);
  });

  it("starts a video song on its own video, which it never stores, and switches to the playable copy", async () => {
    const t = themes({ last_background: { kind: "built_in_shader", id: "waves" } }, makeSong({ is_video: true, path: "/music/clip.mkv" }));
    expect(t.shown()).toMatch(/^source\|nature\|/);
    await vi.waitFor(() => expect(t.shown()).toBe("source|nature|/videos/playable.mp4"));
    t.act((a) => a.cycleTheme());
    t.act((a) => a.selectTheme("source"));
    await vi.waitFor(() => expect(t.fake.callsOf("save_config")).toHaveLength(1));
  });

  it("shows an UltraStar song's own video file as its source video, and only when it has one", async () => {
    const usdx = { txt_path: "/music/duet/duet.txt", audio: "/music/duet/duet.mp3", vocals: null, instrumental: null, video: "/music/duet/duet.avi" };
    const song = makeSong({ path: usdx.txt_path, transcript_source: "Usdx", usdx });
    const t = themes({ last_background: { kind: "built_in_shader", id: "waves" } }, song);
    expect(t.keys()).toContain("source");
    expect(t.shown()).toBe("source|nature|/music/duet/duet.avi");
    await vi.waitFor(() => expect(t.shown()).toBe("source|nature|/videos/playable.mp4"));
    expect(t.fake.callsOf("ensure_playable_source_video")).toEqual([{ fileHash: song.file_hash }]);
    cleanup();

    const silent = themes({ last_background: { kind: "built_in_shader", id: "waves" } }, makeSong({ path: usdx.txt_path, usdx: { ...usdx, video: null } }));
    expect(silent.keys()).not.toContain("source");
    expect(silent.shown()).toBe("shader:waves|nature|");
  });

  it("passes over the stock videos with T while their flavour has nothing in the cache", () => {
    flavorsWithoutStockVideos.set(new Set(["nature"]));
    try {
      const t = themes({ last_background: { kind: "built_in_shader", id: "pitch-guide" } });
      t.act((a) => a.cycleTheme());
      expect(t.shown()).toBe("shader:plasma|nature|");
      t.act((a) => a.selectTheme("shader:pitch-guide"));
      t.act((a) => a.cycleFlavor());
      t.act((a) => a.cycleTheme());
      expect(t.shown()).toBe("pixabay|underwater|");
    } finally {
      flavorsWithoutStockVideos.set(new Set());
    }
  });
});

describe("background lifecycle", () => {
  afterEach(() => vi.useRealTimers());

  function Drawing({ fail }: { fail?: string }) {
    const { ready, failed } = useBackgroundLifecycle();
    return (
      <button type="button" onClick={() => (fail ? failed(fail) : ready())}>
        draw
      </button>
    );
  }

  function Fallback() {
    const { ready } = useBackgroundLifecycle();
    return (
      <button type="button" onClick={ready}>
        fallback
      </button>
    );
  }

  it("falls back without the notice when asked, and still reports the fallback ready", () => {
    const notice = vi.spyOn(toast, "error");
    const logged = vi.spyOn(console, "info").mockImplementation(() => undefined);
    function Quiet() {
      const { failed } = useBackgroundLifecycle();
      return (
        <button type="button" onClick={() => failed("No stock videos are downloaded yet; using the default visual", { notice: false })}>
          draw
        </button>
      );
    }
    try {
      const reports: string[] = [];
      render(
        <BackgroundLifecycleProvider themeKey="pixabay" onReady={(k) => reports.push(k)} fallback={<Fallback />}>
          <Quiet />
        </BackgroundLifecycleProvider>,
      );
      act(() => screen.getByText("draw").click());
      act(() => screen.getByText("fallback").click());
      expect(notice).not.toHaveBeenCalled();
      expect(reports).toEqual(["pixabay"]);
    } finally {
      notice.mockRestore();
      logged.mockRestore();
    }
  });

  it("falls back with a notice after 15 s without a first picture, and reports ready once", () => {
    vi.useFakeTimers();
    const reports: string[] = [];
    render(
      <BackgroundLifecycleProvider themeKey="pixabay" onReady={(k) => reports.push(k)} fallback={<Fallback />}>
        <Drawing />
      </BackgroundLifecycleProvider>,
    );
    act(() => vi.advanceTimersByTime(14_999));
    expect(screen.queryByText("fallback")).toBeNull();
    const notice = vi.spyOn(toast, "error");
    act(() => vi.advanceTimersByTime(1));
    expect(notice).toHaveBeenCalledWith("Background error: Loading timed out; using the default visual");
    act(() => screen.getByText("fallback").click());
    act(() => screen.getByText("fallback").click());
    expect(reports).toEqual(["pixabay"]);
  });

  it("draws a fallback that fails afresh, a few times, without a second notice or ready report, then a still picture", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const notice = vi.spyOn(toast, "error");
    let mounts = 0;
    function Lost() {
      const { ready, failed } = useBackgroundLifecycle();
      useEffect(() => {
        mounts += 1;
      }, []);
      return (
        <>
          <button type="button" onClick={ready}>
            fallback
          </button>
          <button type="button" onClick={() => failed("The background stopped drawing; using the default visual")}>
            lose
          </button>
        </>
      );
    }
    try {
      const reports: string[] = [];
      render(
        <BackgroundLifecycleProvider themeKey="shader:nebula" onReady={(k) => reports.push(k)} fallback={<Lost />}>
          <Drawing fail="The background stopped drawing; using the default visual" />
        </BackgroundLifecycleProvider>,
      );
      act(() => screen.getByText("draw").click());
      act(() => screen.getByText("fallback").click());
      expect(mounts).toBe(1);
      for (let round = 0; round < fallbackRestarts; round++) act(() => screen.getByText("lose").click());
      expect(mounts).toBe(1 + fallbackRestarts);
      act(() => screen.getByText("fallback").click());
      expect(notice).toHaveBeenCalledTimes(1);
      expect(reports).toEqual(["shader:nebula"]);
      // Lost once more after the last redraw: a still picture, never white or black, with a notice.
      act(() => screen.getByText("lose").click());
      expect(screen.queryByText("fallback")).toBeNull();
      expect(screen.getByTestId("background-still")).toBeTruthy();
      expect(notice).toHaveBeenLastCalledWith("The background cannot be drawn; showing a still picture");
      expect(notice).toHaveBeenCalledTimes(2);
      expect(reports).toEqual(["shader:nebula"]);
    } finally {
      logged.mockRestore();
      notice.mockRestore();
    }
  });

  it("replaces a background that fails after its first picture, or throws while it draws, without a second ready report", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const notice = vi.spyOn(toast, "error");
    function Later() {
      const { ready, failed } = useBackgroundLifecycle();
      return (
        <>
          <button type="button" onClick={ready}>
            draw
          </button>
          <button type="button" onClick={() => failed("Fragment shader is not compiled")}>
            break
          </button>
        </>
      );
    }
    function Throws(): never {
      throw new Error("context lost");
    }
    try {
      const reports: string[] = [];
      const first = render(
        <BackgroundLifecycleProvider themeKey="shader:waves" onReady={(k) => reports.push(k)} fallback={<Fallback />}>
          <Later />
        </BackgroundLifecycleProvider>,
      );
      act(() => screen.getByText("draw").click());
      act(() => screen.getByText("break").click());
      expect(notice).toHaveBeenCalledWith("Background error: Fragment shader is not compiled");
      act(() => screen.getByText("fallback").click());
      expect(reports).toEqual(["shader:waves"]);
      first.unmount();

      render(
        <BackgroundLifecycleProvider themeKey="custom:c1" onReady={(k) => reports.push(k)} fallback={<Fallback />}>
          <Throws />
        </BackgroundLifecycleProvider>,
      );
      expect(notice).toHaveBeenLastCalledWith("Background error: context lost");
      act(() => screen.getByText("fallback").click());
      expect(reports).toEqual(["shader:waves", "custom:c1"]);
      expect(logged.mock.calls.map((c) => String(c[0]))).toContain('[player] The background "custom:c1" failed to draw: context lost');
    } finally {
      logged.mockRestore();
      notice.mockRestore();
    }
  });
});
