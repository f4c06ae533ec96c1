// A scripted Web Audio clock for the stem player's tests: the test moves the audio time and the frames.
import type { AudioBufferLike, AudioContextLike, AudioNodeLike, GainLike, SourceLike, StemPlayerEnvironment } from "./stemPlayer";

export class FakeSource implements SourceLike {
  buffer: AudioBufferLike | null = null;
  onended: (() => void) | null = null;
  started: { when: number; offset: number } | null = null;
  stopped = false;
  target: AudioNodeLike | null = null;
  constructor(private readonly context: FakeAudioContext) {}
  connect(target: AudioNodeLike) {
    this.target = target;
    return target;
  }
  start(when = 0, offset = 0) {
    this.started = { when, offset };
    this.context.sources.push(this);
    // A source started at or past its end ends at once, as Web Audio does.
    if (this.buffer && offset >= this.buffer.duration) queueMicrotask(() => this.end());
  }
  stop() {
    if (!this.started) throw new Error("InvalidStateError");
    if (this.stopped) return;
    this.stopped = true;
    queueMicrotask(() => this.onended?.());
  }
  /** The buffer played to its end. */
  end() {
    if (this.stopped) return;
    this.stopped = true;
    this.onended?.();
  }
}

export class FakeGain implements GainLike {
  gain = { value: 1 };
  target: AudioNodeLike | null = null;
  connect(target: AudioNodeLike) {
    this.target = target;
    return target;
  }
}

export class FakeAudioContext implements AudioContextLike {
  currentTime = 0;
  state = "suspended";
  closed = false;
  destination: AudioNodeLike = { connect: () => undefined };
  gains: FakeGain[] = [];
  sources: FakeSource[] = [];
  createGain() {
    const gain = new FakeGain();
    this.gains.push(gain);
    return gain;
  }
  createBufferSource() {
    return new FakeSource(this);
  }
  async decodeAudioData(data: ArrayBuffer) {
    // The fixtures encode the duration in seconds as the first byte.
    return { duration: new Uint8Array(data)[0] ?? 0 };
  }
  async resume() {
    this.state = "running";
  }
  async close() {
    this.closed = true;
  }
  /** The sources still playing, instrumental first. */
  live() {
    return this.sources.filter((s) => !s.stopped);
  }
}

export interface FakeAudioWorld {
  env: StemPlayerEnvironment;
  contexts: FakeAudioContext[];
  context(): FakeAudioContext;
  /** Answers of the media URLs: a duration in seconds, or an HTTP status that fails. */
  media: Map<string, { duration: number } | { status: number }>;
  /** Runs the armed frame callbacks once, after moving both clocks forward. */
  frame(audioSeconds: number, pageMs?: number): void;
  /** Runs the page's timers once, after moving both clocks forward, without a frame. */
  timers(audioSeconds: number, pageMs?: number): void;
  pending: Map<string, () => void>;
  holdFetches: boolean;
}

export function fakeAudioWorld(): FakeAudioWorld {
  const contexts: FakeAudioContext[] = [];
  const media = new Map<string, { duration: number } | { status: number }>();
  const pending = new Map<string, () => void>();
  let frames = new Map<number, () => void>();
  const timers = new Set<() => void>();
  let nextFrame = 1;
  let pageNow = 1000;
  const world: FakeAudioWorld = {
    contexts,
    media,
    pending,
    holdFetches: false,
    context: () => contexts[contexts.length - 1]!,
    env: {
      createContext: () => {
        const context = new FakeAudioContext();
        contexts.push(context);
        return context;
      },
      fetch: (url) => {
        const answer = () => {
          const entry = media.get(url) ?? { status: 404 };
          if ("status" in entry) return { ok: false, status: entry.status, arrayBuffer: async () => new ArrayBuffer(0) };
          return { ok: true, status: 200, arrayBuffer: async () => new Uint8Array([entry.duration]).buffer };
        };
        if (!world.holdFetches) return Promise.resolve(answer());
        return new Promise((resolve) => pending.set(url, () => resolve(answer())));
      },
      requestFrame: (callback) => {
        const handle = nextFrame++;
        frames.set(handle, callback);
        return handle;
      },
      cancelFrame: (handle) => void frames.delete(handle),
      every: (_ms, callback) => {
        const entry = () => callback();
        timers.add(entry);
        return () => void timers.delete(entry);
      },
      now: () => pageNow,
    },
    frame(audioSeconds, pageMs = audioSeconds * 1000) {
      for (const context of contexts) context.currentTime += audioSeconds;
      pageNow += pageMs;
      const due = frames;
      frames = new Map();
      for (const callback of due.values()) callback();
    },
    timers(audioSeconds, pageMs = audioSeconds * 1000) {
      for (const context of contexts) context.currentTime += audioSeconds;
      pageNow += pageMs;
      for (const callback of [...timers]) callback();
    },
  };
  return world;
}
