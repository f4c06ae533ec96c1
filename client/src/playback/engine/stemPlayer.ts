// The stem player: both stems of a song decoded whole and played in sync on one audio context.
// The audio clock is the only source of the song position: every pause, resume and seek discards
// both sources and starts a new pair at one offset, so the stems cannot drift apart.
import { translate, type TextKey } from "@/i18n/core";
import type { Seconds } from "@/records/types";

// The parts of Web Audio the player touches, so that tests can hand it a scripted clock.
export interface AudioParamLike {
  value: number;
}
export interface AudioNodeLike {
  connect(target: AudioNodeLike): unknown;
}
export interface GainLike extends AudioNodeLike {
  readonly gain: AudioParamLike;
}
export interface AudioBufferLike {
  readonly duration: number;
}
export interface SourceLike extends AudioNodeLike {
  buffer: AudioBufferLike | null;
  onended: (() => void) | null;
  start(when?: number, offset?: number): void;
  stop(): void;
}
export interface AudioContextLike {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: AudioNodeLike;
  createGain(): GainLike;
  createBufferSource(): SourceLike;
  decodeAudioData(data: ArrayBuffer): Promise<AudioBufferLike>;
  resume(): Promise<void>;
  close(): Promise<void>;
}

export interface StemPlayerEnvironment {
  createContext(): AudioContextLike;
  fetch(url: string): Promise<{ ok: boolean; status: number; arrayBuffer(): Promise<ArrayBuffer> }>;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  /** Calls back every `ms` milliseconds until the answer is called. */
  every(ms: number, callback: () => void): () => void;
  /** The page's monotonic clock in milliseconds. */
  now(): number;
}

export const browserEnvironment = (): StemPlayerEnvironment => ({
  createContext: () => new AudioContext() as unknown as AudioContextLike,
  fetch: (url) => fetch(url),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  every: (ms, callback) => {
    const timer = setInterval(callback, ms);
    return () => clearInterval(timer);
  },
  now: () => performance.now(),
});

export interface StemUrls {
  instrumental: string;
  vocals: string | null;
}

export interface PathsSource {
  getAudioPaths(fileHash: string): Promise<StemUrls>;
}

export interface StemPlayerState {
  duration: Seconds;
  isReady: boolean;
  isPlaying: boolean;
  isFinished: boolean;
  error: string | null;
  guideVolume: number;
  guideAvailable: boolean;
}

export type PositionListener = (position: Seconds) => void;

/** Subscribers hear the position at most this often while playing (seeks excepted). */
export const notifyIntervalMs = 33;
/**
 * How much audio a late frame fills in with ticks of its own: a page that draws slowly loses no
 * scoring time, one that stopped drawing for longer (a hidden window) does not replay it all.
 */
export const maxCatchUpSec = 2;

const clamp01 = (value: number) => (Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0);

export class StemPlayer {
  private published: StemPlayerState;
  private readonly stateListeners = new Set<() => void>();
  private readonly subscribers = new Set<PositionListener>();
  private readonly tickSubscribers = new Set<PositionListener>();

  private context: AudioContextLike | null = null;
  private masterGain: GainLike | null = null;
  private guideGain: GainLike | null = null;
  private instrumentalBuffer: AudioBufferLike | null = null;
  private vocalBuffer: AudioBufferLike | null = null;
  private instrumentalSource: SourceLike | null = null;
  private vocalSource: SourceLike | null = null;
  private startOffset = 0;
  private contextTimeAtStart = 0;
  private lastPosition = 0;
  private playing = false;
  private disposed = false;
  private lastNotification = 0;
  /** The position the subscribers last heard in this run, or null before the run's first tick. */
  private lastNotified: number | null = null;
  private loadGeneration = 0;
  private frame: number | null = null;
  private stopTimer: (() => void) | null = null;
  private readonly masterVolume: number;

  constructor(
    private readonly env: StemPlayerEnvironment,
    volumes: { guide: number; master: number },
  ) {
    this.masterVolume = clamp01(volumes.master);
    this.published = {
      duration: 0,
      isReady: false,
      isPlaying: false,
      isFinished: false,
      error: null,
      guideVolume: clamp01(volumes.guide),
      guideAvailable: true,
    };
  }

  // ---- published state -------------------------------------------------------------------

  getState = (): StemPlayerState => this.published;

  onStateChange = (listener: () => void): (() => void) => {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  };

  private publish(patch: Partial<StemPlayerState>): void {
    const next = { ...this.published, ...patch };
    const keys = Object.keys(patch) as (keyof StemPlayerState)[];
    if (keys.every((k) => Object.is(next[k], this.published[k]))) return;
    this.published = next;
    for (const listener of [...this.stateListeners]) listener();
  }

  // ---- load and unload -------------------------------------------------------------------

  /** Loads the song's stems; a later load or unload makes this one stale and silent. */
  async load(fileHash: string, paths: PathsSource): Promise<void> {
    this.unload();
    const generation = ++this.loadGeneration;
    this.disposed = false;
    this.playing = false;
    this.startOffset = 0;
    this.contextTimeAtStart = 0;
    this.lastPosition = 0;
    const stale = () => this.disposed || generation !== this.loadGeneration;
    try {
      const context = this.env.createContext();
      this.context = context;
      const master = context.createGain();
      master.gain.value = this.masterVolume;
      master.connect(context.destination);
      const guide = context.createGain();
      guide.gain.value = this.published.guideVolume;
      guide.connect(master);
      this.masterGain = master;
      this.guideGain = guide;
      this.startFrameLoop(stale);

      const urls = await paths.getAudioPaths(fileHash);
      if (stale()) return;
      this.publish({ guideAvailable: urls.vocals !== null });
      const fetchWhole = async (url: string, key: TextKey) => {
        const response = await this.env.fetch(url);
        if (!response.ok) throw new Error(translate(key, { status: response.status }));
        return response.arrayBuffer();
      };
      const [instrumentalBytes, vocalBytes] = await Promise.all([
        fetchWhole(urls.instrumental, "playback.audio.instrumentalFetchError"),
        urls.vocals !== null ? fetchWhole(urls.vocals, "playback.audio.vocalsFetchError") : Promise.resolve(null),
      ]);
      if (stale()) return;
      if (context.state === "suspended") {
        await context.resume();
        if (stale()) return;
      }
      const [instrumental, vocals] = await Promise.all([
        context.decodeAudioData(instrumentalBytes),
        vocalBytes ? context.decodeAudioData(vocalBytes) : Promise.resolve(null),
      ]);
      if (stale()) return;
      this.instrumentalBuffer = instrumental;
      this.vocalBuffer = vocals;
      this.publish({ duration: instrumental.duration, isReady: true });
    } catch (error) {
      if (stale()) return;
      const message = error instanceof Error ? error.message : String(error);
      this.publish({ error: translate("playback.audio.loadError", { error: message }) });
    }
  }

  unload(): void {
    this.loadGeneration++;
    this.stopFrameLoop();
    this.stopSources();
    this.instrumentalBuffer = null;
    this.vocalBuffer = null;
    this.masterGain = null;
    this.guideGain = null;
    const context = this.context;
    this.context = null;
    context?.close().catch(() => undefined);
  }

  cleanup = (): void => {
    this.disposed = true;
    this.stopFrameLoop();
    this.stopSources();
    const context = this.context;
    this.context = null;
    context?.close().catch(() => undefined);
  };

  // ---- the clock ---------------------------------------------------------------------------

  // The position moves on at every display frame and, for a page whose frames come slowly (a
  // machine drawing without a graphics card), at a 33 ms timer as well: the ticks follow the
  // audio whether or not the page draws.
  private startFrameLoop(stale: () => boolean): void {
    const advance = () => {
      if (stale() || !this.playing || !this.context) return;
      const position = this.startOffset + (this.context.currentTime - this.contextTimeAtStart);
      this.lastPosition = position;
      const now = this.env.now();
      if (now - this.lastNotification >= notifyIntervalMs) {
        this.lastNotification = now;
        this.notifyRun(position);
      }
    };
    const tick = () => {
      if (stale()) return;
      advance();
      this.frame = this.env.requestFrame(tick);
    };
    this.frame = this.env.requestFrame(tick);
    this.stopTimer = this.env.every(notifyIntervalMs, advance);
  }

  private stopFrameLoop(): void {
    if (this.frame !== null) this.env.cancelFrame(this.frame);
    this.frame = null;
    this.stopTimer?.();
    this.stopTimer = null;
  }

  private notify(position: Seconds): void {
    for (const listener of [...this.subscribers, ...this.tickSubscribers]) listener(position);
  }

  /**
   * The ticks of a run follow the audio clock, not the page's frames: when a frame comes late,
   * the tick subscribers first hear each 33 ms of the audio that ran since the last tick (up to
   * `maxCatchUpSec`), so a scorer credits every moment sung however unevenly the page draws.
   * The other subscribers (what is drawn, the video, the phones) hear only where the song is.
   */
  private notifyRun(position: Seconds): void {
    const last = this.lastNotified;
    this.lastNotified = position;
    if (last !== null && this.tickSubscribers.size > 0) {
      const step = notifyIntervalMs / 1000;
      const from = Math.max(last, position - maxCatchUpSec);
      for (let at = from + step; at < position - step / 2; at += step) {
        for (const listener of [...this.tickSubscribers]) listener(at);
      }
    }
    this.notify(position);
  }

  getCurrentTime = (): Seconds => {
    if (this.playing && this.context) return this.startOffset + (this.context.currentTime - this.contextTimeAtStart);
    return this.lastPosition;
  };

  subscribe = (listener: PositionListener): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  /** As `subscribe`, and besides a tick for every 33 ms of audio that a late frame missed. */
  subscribeTicks = (listener: PositionListener): (() => void) => {
    this.tickSubscribers.add(listener);
    return () => this.tickSubscribers.delete(listener);
  };

  // ---- runs --------------------------------------------------------------------------------

  private stopSources(): void {
    this.playing = false;
    for (const source of [this.instrumentalSource, this.vocalSource]) {
      try {
        source?.stop();
      } catch {
        // A source that never started or already ended refuses to stop; nothing to undo.
      }
    }
    this.instrumentalSource = null;
    this.vocalSource = null;
  }

  private startRun(position: Seconds): boolean {
    const context = this.context;
    const buffer = this.instrumentalBuffer;
    const master = this.masterGain;
    if (!context || !buffer || !master) return false;
    this.stopSources();
    const p = Math.min(buffer.duration, Math.max(0, position));
    const instrumental = context.createBufferSource();
    instrumental.buffer = buffer;
    instrumental.connect(master);
    instrumental.onended = () => {
      instrumental.onended = null;
      if (this.disposed || !this.playing || this.instrumentalSource !== instrumental) return;
      this.playing = false;
      this.publish({ isFinished: true, isPlaying: false });
    };
    this.startOffset = p;
    this.contextTimeAtStart = context.currentTime;
    this.lastNotification = 0;
    this.lastNotified = p;
    instrumental.start(0, p);
    this.instrumentalSource = instrumental;
    if (this.vocalBuffer && this.guideGain) {
      const vocal = context.createBufferSource();
      vocal.buffer = this.vocalBuffer;
      vocal.connect(this.guideGain);
      vocal.start(0, p);
      this.vocalSource = vocal;
    }
    this.playing = true;
    return true;
  }

  play = (): void => {
    if (this.playing) return;
    this.publish({ isPlaying: this.startRun(this.startOffset) });
  };

  pause = (): void => {
    if (this.playing && this.context) this.startOffset += this.context.currentTime - this.contextTimeAtStart;
    this.stopSources();
    this.publish({ isPlaying: false });
  };

  /** Plays on from where the song stands; before the stems are loaded nothing plays yet. */
  resume = (): void => {
    if (!this.playing) this.startRun(this.startOffset);
    this.publish({ isPlaying: this.playing });
  };

  seek = (target: Seconds): void => {
    const wasPlaying = this.playing;
    this.stopSources();
    this.startOffset = target;
    this.lastPosition = target;
    if (wasPlaying) {
      this.startRun(target);
      this.publish({ isPlaying: true });
    }
    this.notify(target);
    this.publish({ isFinished: false });
  };

  setGuideVolume = (volume: number): void => {
    const value = clamp01(volume);
    this.publish({ guideVolume: value });
    if (this.guideGain) this.guideGain.gain.value = value;
  };

  /** The vocal stem for the scoring's reference pitch, or the instrumental when there is none. */
  getScoringBuffer = (): AudioBufferLike | null => this.vocalBuffer ?? this.instrumentalBuffer;
}
