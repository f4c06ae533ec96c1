import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import type { PlaybackOptions } from "@/records/playback";
import { addressWithoutToken, RemoteClock } from "./remoteClock";
import { RemoteQueuePage } from "./RemoteQueuePage";

describe("pairing token", () => {
  it.each([
    ["http://192.168.1.5:64449/q?t=secret", "/q"],
    ["http://h:64449/q/?lang=de&t=secret#x", "/q/?lang=de#x"],
    ["http://h:64449/q", null],
  ])("%s becomes %j", (href, expected) => {
    expect(addressWithoutToken(href)).toBe(expected);
  });
});

describe("phone clock", () => {
  it("runs on between progress values, never past the duration, and tells its listeners every 250 ms while playing", () => {
    let now = 0;
    const ticks: (() => void)[] = [];
    const clock = new RemoteClock(() => now, { set: (cb) => ticks.push(cb), clear: () => void ticks.splice(0) });
    const heard: number[] = [];
    clock.subscribe((t) => heard.push(t));
    clock.update({ positionMs: 10000, durationMs: 12000, playing: true });
    now = 1500;
    ticks[0]!();
    now = 5000;
    expect(clock.getCurrentTime()).toBe(12);
    expect(heard).toEqual([10, 11.5]);
    clock.update({ positionMs: 4000, durationMs: 12000, playing: false });
    expect(ticks).toHaveLength(0);
    now = 9000;
    expect(clock.getCurrentTime()).toBe(4);
  });
});

const options: PlaybackOptions = {
  guideVolume: 0.300000011920929,
  guideAvailable: true,
  multiplayer: false,
  micEnabled: true,
  micMonitorEnabled: false,
  selectedMicId: null,
  microphones: [{ deviceId: "d1", label: "USB mic" }],
  themes: [{ key: "shader:plasma", label: "Plasma" }],
  themeKey: "shader:plasma",
  flavors: [{ key: "nature", label: "Nature" }],
  flavorKey: "nature",
  flavorAvailable: false,
};
const idle = { active: false, paused: false, finished: false, hasNext: false, sessionPlayback: false };
const progress = { ...idle, playing: false, positionMs: 0, durationMs: 0, skipIntro: false, skipOutro: false, previousLineMs: null, nextLineMs: null };

function phone(handlers: Record<string, (args: unknown) => unknown> = {}) {
  const song = makeSong({ title: "Wonderwall", tempo: 0.9, key_offset: -2, is_analyzed: true });
  const fake = fakeTransport({
    load_playback_queue: () => [],
    load_playback_status: () => idle,
    load_playback_progress: () => progress,
    load_playback_options: () => options,
    load_songs: () => ({ folder: "", count: 1, processed: [song], processed_count: 1, analyzed_count: 1, analysis_busy_count: 0 }),
    add_playback_queue_entry: () => [{ id: "0", song, tempo: 0.9, keyOffset: -2 }],
    request_queue_playback: () => null,
    request_playback_command: () => null,
    request_playback_control: () => null,
    ...handlers,
  });
  renderWithProviders(<RemoteQueuePage />, { path: "/q" });
  return { fake, song };
}

describe("phone page", () => {
  it("searches from two characters, adds a tapped song with its own tempo and key, and clears the field", async () => {
    const { fake, song } = phone();
    const field = screen.getByPlaceholderText("Search songs");
    fireEvent.change(field, { target: { value: " w " } });
    await act(async () => undefined);
    expect(fake.callsOf("load_songs")).toEqual([]);
    fireEvent.change(field, { target: { value: " wo " } });
    const add = await screen.findByRole("button", { name: "Add Wonderwall to queue" });
    expect(fake.callsOf("load_songs")[0]).toEqual({
      params: {
        search: "wo",
        filters: { artist: null, album: null, playlist: null, query: null, status: "analyzed", transcript_source: null, search: null, folder: null },
        sort: null,
        skip: 0,
        take: 25,
      },
    });
    fireEvent.click(add);
    await waitFor(() => expect((field as HTMLInputElement).value).toBe(""));
    expect(fake.callsOf("add_playback_queue_entry")).toEqual([{ fileHash: song.file_hash, tempo: 0.9, keyOffset: -2, addToFront: false }]);
    await screen.findByText("1 queued");
    fireEvent.click(screen.getByRole("button", { name: "Play queue" }));
    await waitFor(() => expect(fake.callsOf("request_queue_playback")).toEqual([{ players: [] }]));
  });

  it("disables the play buttons with an empty queue", async () => {
    phone();
    await screen.findByText("0 queued");
    await waitFor(() => expect((screen.getByRole("button", { name: "Play queue" }) as HTMLButtonElement).disabled).toBe(true));
  });

  it.each([
    ["all rows", options, ["Guide vocals", "Microphone"], []],
    ["no guide stem", { ...options, guideAvailable: false }, ["Microphone"], ["Guide vocals"]],
    ["multiplayer", { ...options, multiplayer: true }, ["Guide vocals"], ["Microphone"]],
  ])("shows the playback settings for %s", async (_name, opts, present, absent) => {
    phone({ load_playback_status: () => ({ ...idle, active: true }), load_playback_options: () => opts });
    fireEvent.click(await screen.findByRole("button", { name: "Playback settings" }));
    for (const label of present) expect(screen.getByLabelText(label)).toBeTruthy();
    for (const label of absent) expect(screen.queryByLabelText(label)).toBeNull();
    if (opts.guideAvailable) expect(screen.getByText("Guide: 30%")).toBeTruthy();
  });

  it("has no settings while the options name no theme, and sends commands and seeks", async () => {
    const { fake } = phone({
      load_playback_status: () => ({ ...idle, active: true }),
      load_playback_progress: () => ({ ...progress, active: true, playing: true, positionMs: 30000, durationMs: 180000, skipIntro: true, previousLineMs: 20000, nextLineMs: null }),
      load_playback_options: () => ({ ...options, themeKey: "" }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Pause" }));
    expect(screen.queryByRole("button", { name: "Playback settings" })).toBeNull();
    await waitFor(() => expect(fake.callsOf("request_playback_command")).toEqual([{ command: "pause" }]));
    fireEvent.click(screen.getByRole("button", { name: "Skip Intro" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Previous lyric line" }) as HTMLButtonElement).disabled).toBe(false));
    expect((screen.getByRole("button", { name: "Next lyric line" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Previous lyric line" }));
    expect(fake.callsOf("request_playback_control")).toEqual([{ type: "skip-intro" }, { type: "seek", positionMs: 20000 }]);
    act(() => fake.emit("playback-status-changed", idle));
    await screen.findByRole("button", { name: "Play queue" });
  });
});
