import { describe, expect, it, vi } from "vitest";
import { VideoFollower, videoRate, videoTarget, type VideoLike } from "./videoFollower";

class FakeVideo implements VideoLike {
  currentTime = 0;
  duration = NaN;
  seeking = false;
  muted = false;
  playbackRate = 1;
  playing = false;
  listeners = new Map<string, Set<() => void>>();
  play() {
    this.playing = true;
    return Promise.resolve();
  }
  pause() {
    this.playing = false;
  }
  addEventListener(type: string, listener: () => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: () => void) {
    this.listeners.get(type)?.delete(listener);
  }
  fire(type: string) {
    for (const l of [...(this.listeners.get(type) ?? [])]) l();
  }
}

function setup(position: number, ratio = 1) {
  const video = new FakeVideo();
  let now = 0;
  const intervals = new Map<number, () => void>();
  let nextId = 1;
  const onReady = vi.fn();
  let t = position;
  const follower = new VideoFollower(video, () => t, onReady, {
    now: () => now,
    setInterval: (cb) => {
      intervals.set(nextId, cb);
      return nextId++;
    },
    clearInterval: (id) => void intervals.delete(id),
  });
  follower.setTempoRatio(ratio);
  return {
    video,
    follower,
    onReady,
    intervals,
    advance(ms: number) {
      now += ms;
    },
    tick() {
      for (const cb of [...intervals.values()]) cb();
    },
    setPosition(p: number) {
      t = p;
    },
  };
}

describe("video follower", () => {
  it.each([
    [1.5, 10, 1.5, 15],
    [5, 10, 4, 50], // the rate is limited, the mapping is not
    [0.1, 10, 0.25, 1],
    [NaN, 10, 1, 10],
    [-2, 3, 1, 3],
  ])("tempo %s at %s s: video rate %s, video time %s", (ratio, position, rate, target) => {
    expect(videoRate(ratio)).toBe(rate);
    expect(videoTarget(position, ratio)).toBe(target);
  });

  it("is ready at once for a start at 0, and plays muted at the song's tempo", () => {
    const { video, follower, onReady } = setup(0, 1.5);
    follower.setShouldPlay(true);
    video.duration = 200;
    follower.firstSeek();
    expect(onReady).toHaveBeenCalledOnce();
    expect([video.muted, video.playbackRate, video.playing]).toEqual([true, 1.5, true]);
  });

  it("waits for the metadata, seeks to the song position and counts it done once the video is there", () => {
    const { video, follower, onReady, tick, intervals } = setup(10, 1.5);
    follower.firstSeek();
    expect(video.currentTime).toBe(0);
    video.duration = 300;
    video.fire("loadedmetadata");
    expect(video.currentTime).toBe(15);
    // The webview has not moved yet: each check sets the target again while no seek runs.
    video.currentTime = 3;
    tick();
    expect(video.currentTime).toBe(15);
    expect(onReady).not.toHaveBeenCalled();
    video.fire("seeked");
    expect(onReady).toHaveBeenCalledOnce();
    expect(intervals.size).toBe(0);
  });

  it("never seeks closer than 0.05 s to the end", () => {
    const { video, follower } = setup(100);
    video.duration = 40;
    follower.firstSeek();
    expect(video.currentTime).toBeCloseTo(39.95, 9);
  });

  it("corrects a drift of 0.6 s at most every 500 ms and one of 1 s at once", () => {
    const { video, follower, advance } = setup(0);
    video.duration = 200;
    follower.firstSeek();
    video.currentTime = 10.6;
    follower.follow(10);
    expect(video.currentTime).toBe(10);
    video.currentTime = 11.2;
    advance(300);
    follower.follow(10.6);
    expect(video.currentTime).toBe(11.2);
    advance(300);
    follower.follow(10.6);
    expect(video.currentTime).toBe(10.6);
    video.currentTime = 12;
    advance(10);
    follower.follow(11);
    expect(video.currentTime).toBe(11);
    video.currentTime = 11.4;
    follower.follow(11);
    expect(video.currentTime).toBe(11.4); // within 0.5 s: left alone
  });

  it("stops a first seek that a new URL replaced", () => {
    const { video, follower, onReady, setPosition } = setup(20);
    video.duration = 100;
    follower.firstSeek();
    setPosition(0);
    follower.firstSeek();
    expect(onReady).toHaveBeenCalledOnce();
    video.currentTime = 20;
    video.fire("seeked");
    expect(onReady).toHaveBeenCalledOnce();
  });
});
