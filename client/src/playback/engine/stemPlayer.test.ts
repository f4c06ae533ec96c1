import { describe, expect, it } from "vitest";
import { fakeAudioWorld, type FakeGain } from "./fakeAudio";
import { StemPlayer, type StemUrls } from "./stemPlayer";

const paths = (urls: StemUrls) => ({ getAudioPaths: async () => urls });
const both = { instrumental: "http://m/inst.mp3", vocals: "http://m/voc.mp3" };
const flush = () => new Promise((r) => setTimeout(r, 0));

async function loaded(urls: StemUrls = both, duration = 60) {
  const world = fakeAudioWorld();
  world.media.set(urls.instrumental, { duration });
  if (urls.vocals) world.media.set(urls.vocals, { duration });
  const player = new StemPlayer(world.env, { guide: 0.3, master: 0.8 });
  await player.load("hash", paths(urls));
  return { world, player, context: world.context() };
}

describe("stem player", () => {
  it("loads both stems into a master and a guide gain, and waits for play", async () => {
    const { player, context } = await loaded();
    expect(player.getState()).toMatchObject({ isReady: true, duration: 60, isPlaying: false, guideAvailable: true, error: null });
    expect(context.state).toBe("running");
    const [master, guide] = context.gains as [FakeGain, FakeGain];
    expect([master.gain.value, guide.gain.value]).toEqual([0.8, 0.3]);
    expect(guide.target).toBe(master);
    expect(context.sources).toHaveLength(0);
  });

  it("plays both stems from one offset and keeps the position on the audio clock", async () => {
    const { world, player, context } = await loaded();
    const heard: number[] = [];
    player.subscribe((t) => heard.push(t));
    player.play();
    expect(player.getState().isPlaying).toBe(true);
    const [inst, voc] = context.live();
    expect([inst!.started, voc!.started]).toEqual([
      { when: 0, offset: 0 },
      { when: 0, offset: 0 },
    ]);
    expect(voc!.target).toBe(context.gains[1]);
    // Frames at 16 ms: subscribers hear at most every 33 ms, getCurrentTime follows the clock.
    for (let i = 0; i < 6; i++) world.frame(0.016);
    expect(player.getCurrentTime()).toBeCloseTo(0.096, 9);
    expect(heard.map((t) => Math.round(t * 1000))).toEqual([16, 64]);
    player.play(); // a run in progress goes on unchanged
    expect(context.live()).toHaveLength(2);
  });

  it("ticks every 33 ms of the audio clock: a late frame fills in the time it missed, a timer ticks without frames, a seek jumps", async () => {
    const { world, player } = await loaded();
    const heard: number[] = [];
    const drawn: number[] = [];
    player.subscribeTicks((t) => heard.push(Math.round(t * 1000)));
    player.subscribe((t) => drawn.push(Math.round(t * 1000)));
    player.play();
    world.frame(0.016);
    world.frame(0.15); // a slow frame
    expect(heard).toEqual([16, 49, 82, 115, 148, 166]);
    // What is drawn hears only where the song is.
    expect(drawn).toEqual([16, 166]);
    heard.length = 0;
    world.timers(0.033); // the page's timer, while no frame comes
    world.timers(0.033);
    expect(heard).toEqual([199, 232]);
    heard.length = 0;
    player.seek(30);
    world.frame(0.016);
    expect(heard).toEqual([30000, 30016]);
    heard.length = 0;
    world.frame(10); // a page hidden for 10 s replays at most the last 2 s
    expect(heard.length).toBe(61);
    expect(heard[0]).toBe(38049);
    player.pause();
    world.timers(0.033);
    expect(heard.length).toBe(61);
  });

  it("resumes where the pause left the audio, and reports the last frame while paused", async () => {
    const { world, player, context } = await loaded();
    player.play();
    world.frame(1.0);
    context.currentTime += 0.01; // audio that ran after the last frame
    player.pause();
    expect(player.getState().isPlaying).toBe(false);
    expect(context.live()).toHaveLength(0);
    expect(player.getCurrentTime()).toBeCloseTo(1.0, 9);
    world.frame(5);
    player.resume();
    expect(context.live().map((s) => s.started!.offset)).toEqual([1.01, 1.01].map((x) => expect.closeTo(x, 9)));
    player.pause();
    player.pause(); // pausing while stopped only publishes isPlaying false
    expect(player.getState().isPlaying).toBe(false);
  });

  it("seeks while paused: no sound, the target at once, the next resume from there", async () => {
    const { player, context } = await loaded();
    const heard: number[] = [];
    player.subscribe((t) => heard.push(t));
    player.seek(12.5);
    expect(context.live()).toHaveLength(0);
    expect(heard).toEqual([12.5]);
    expect(player.getCurrentTime()).toBe(12.5);
    player.resume();
    expect(context.live().map((s) => s.started!.offset)).toEqual([12.5, 12.5]);
  });

  it("ends with the instrumental; a seek past the end finishes at once and a later seek clears it", async () => {
    const { world, player, context } = await loaded();
    player.play();
    world.frame(2);
    player.seek(90);
    await flush();
    expect(context.sources.at(-2)!.started!.offset).toBe(60);
    expect(player.getState()).toMatchObject({ isFinished: true, isPlaying: false });
    player.seek(10);
    expect(player.getState()).toMatchObject({ isFinished: false, isPlaying: false });
    expect(context.live()).toHaveLength(0);
    player.play();
    expect(context.live()).toHaveLength(2);
    // Stopping a source for a pause never counts as the end of the song.
    player.pause();
    await flush();
    expect(player.getState().isFinished).toBe(false);
  });

  it("sets the guide at once, also without a vocal stem, and scores against the instrumental then", async () => {
    const solo = await loaded({ instrumental: "http://m/inst.mp3", vocals: null });
    expect(solo.player.getState().guideAvailable).toBe(false);
    solo.player.setGuideVolume(1.7);
    expect(solo.player.getState().guideVolume).toBe(1);
    solo.player.play();
    expect(solo.context.live()).toHaveLength(1);
    expect(solo.player.getScoringBuffer()).toEqual({ duration: 60 });

    const { player, context } = await loaded();
    player.setGuideVolume(-0.5);
    expect([player.getState().guideVolume, context.gains[1]!.gain.value]).toEqual([0, 0]);
  });

  it("fails the whole load when the vocal stem answers 404", async () => {
    const world = fakeAudioWorld();
    world.media.set(both.instrumental, { duration: 60 });
    world.media.set(both.vocals, { status: 404 });
    const player = new StemPlayer(world.env, { guide: 0.3, master: 1 });
    await player.load("hash", paths(both));
    expect(player.getState()).toMatchObject({ isReady: false, error: "Failed to load audio: Failed to fetch vocals: 404" });
    player.play();
    expect(player.getState().isPlaying).toBe(false);
  });

  it("drops a load that a new song made stale, and closes its context", async () => {
    const world = fakeAudioWorld();
    world.holdFetches = true;
    world.media.set(both.instrumental, { duration: 60 });
    world.media.set(both.vocals, { duration: 60 });
    const player = new StemPlayer(world.env, { guide: 0.3, master: 1 });
    const first = player.load("one", paths(both));
    await flush();
    const second = player.load("two", paths({ instrumental: "http://m/b.mp3", vocals: null }));
    world.media.set("http://m/b.mp3", { status: 500 });
    await flush();
    for (const release of world.pending.values()) release();
    await Promise.all([first, second]);
    expect(world.contexts[0]!.closed).toBe(true);
    expect(player.getState()).toMatchObject({ isReady: false, error: "Failed to load audio: Failed to fetch instrumental: 500" });
  });

  it("cleans up: sources stop, the context closes, the frames end and a late load says nothing", async () => {
    const { world, player, context } = await loaded();
    const heard: number[] = [];
    player.subscribe((t) => heard.push(t));
    player.play();
    player.cleanup();
    expect(context.closed).toBe(true);
    expect(context.live()).toHaveLength(0);
    world.frame(1);
    expect(heard).toEqual([]);

    const late = fakeAudioWorld();
    late.holdFetches = true;
    late.media.set(both.instrumental, { duration: 60 });
    late.media.set(both.vocals, { duration: 60 });
    const other = new StemPlayer(late.env, { guide: 0.3, master: 1 });
    const pending = other.load("hash", paths(both));
    await flush();
    other.cleanup();
    for (const release of late.pending.values()) release();
    await pending;
    expect(other.getState().isReady).toBe(false);
  });
});
