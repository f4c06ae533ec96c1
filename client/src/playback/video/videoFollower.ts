// Keeps a silent video in step with the stem player's clock: it plays at the song's tempo, seeks
// to the matching moment before it is first shown, and corrects itself when it drifts too far.
import type { Seconds } from "@/records/types";

export const followerConstants = {
  minRate: 0.25,
  maxRate: 4,
  startThreshold: 0.1,
  endMargin: 0.05,
  seekTolerance: 0.12,
  seekCheckMs: 120,
  driftTolerance: 0.5,
  driftUrgent: 0.75,
  correctionSpacingMs: 500,
} as const;

export interface VideoLike {
  currentTime: number;
  readonly duration: number;
  readonly seeking: boolean;
  muted: boolean;
  playbackRate: number;
  play(): Promise<void> | void;
  pause(): void;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

export interface FollowerClock {
  now(): number;
  setInterval(callback: () => void, ms: number): number;
  clearInterval(handle: number): void;
}

/** A tempo ratio that is not a finite number above 0 counts as 1. */
export const tempoRatio = (ratio: number) => (Number.isFinite(ratio) && ratio > 0 ? ratio : 1);
export const videoRate = (ratio: number) => Math.min(followerConstants.maxRate, Math.max(followerConstants.minRate, tempoRatio(ratio)));
export const videoTarget = (position: Seconds, ratio: number) => Math.max(0, position * tempoRatio(ratio));

export class VideoFollower {
  private ready = false;
  private ratio = 1;
  private shouldPlay = false;
  private lastCorrection = -Infinity;
  private cancelSeek: (() => void) | null = null;

  constructor(
    private readonly video: VideoLike,
    private readonly getCurrentTime: () => Seconds,
    private readonly onReady: () => void,
    private readonly clock: FollowerClock,
  ) {}

  isReady(): boolean {
    return this.ready;
  }

  /** A new URL was loaded into the video: seek it to the song before it counts as ready. */
  firstSeek(): void {
    this.cancelSeek?.();
    this.ready = false;
    const video = this.video;
    video.muted = true;
    video.playbackRate = videoRate(this.ratio);
    let cancelled = false;
    const cleanups: (() => void)[] = [];
    const listen = (type: string, listener: () => void) => {
      video.addEventListener(type, listener);
      cleanups.push(() => video.removeEventListener(type, listener));
    };
    const finish = () => {
      cancelled = true;
      for (const cleanup of cleanups.splice(0)) cleanup();
    };
    this.cancelSeek = finish;
    const done = () => {
      if (cancelled) return;
      finish();
      this.ready = true;
      video.playbackRate = videoRate(this.ratio);
      if (this.shouldPlay) this.start();
      this.onReady();
    };
    const knowsDuration = () => Number.isFinite(video.duration) && video.duration > 0;
    const begin = () => {
      if (cancelled) return;
      let target = videoTarget(this.getCurrentTime(), this.ratio);
      if (target <= followerConstants.startThreshold) {
        done();
        return;
      }
      if (knowsDuration()) target = Math.min(target, video.duration - followerConstants.endMargin);
      video.currentTime = target;
      const check = () => Math.abs(video.currentTime - target) <= followerConstants.seekTolerance;
      const onEvent = () => {
        if (check()) done();
      };
      listen("seeked", onEvent);
      listen("canplay", onEvent);
      const timer = this.clock.setInterval(() => {
        if (check()) done();
        else if (!video.seeking && knowsDuration()) video.currentTime = target;
      }, followerConstants.seekCheckMs);
      cleanups.push(() => this.clock.clearInterval(timer));
    };
    // NaN until the metadata arrived; a stream of unknown length reports Infinity.
    if (!Number.isNaN(video.duration)) begin();
    else listen("loadedmetadata", begin);
  }

  setShouldPlay(play: boolean): void {
    this.shouldPlay = play;
    if (!this.ready) return;
    this.video.muted = true;
    this.video.playbackRate = videoRate(this.ratio);
    if (play) this.start();
    else this.video.pause();
  }

  setTempoRatio(ratio: number): void {
    this.ratio = ratio;
    this.video.playbackRate = videoRate(ratio);
    if (this.ready) this.correct(videoTarget(this.getCurrentTime(), ratio), true);
  }

  /** A position the transport notified. */
  follow(position: Seconds): void {
    if (this.ready) this.correct(videoTarget(position, this.ratio), false);
  }

  dispose(): void {
    this.cancelSeek?.();
    this.cancelSeek = null;
  }

  private start(): void {
    try {
      const started = this.video.play();
      if (started && typeof started.catch === "function") started.catch(() => undefined);
    } catch {
      // A webview that refuses to start the video leaves it paused; the audio goes on.
    }
  }

  private correct(target: Seconds, aggressive: boolean): void {
    const drift = Math.abs(this.video.currentTime - target);
    if (drift <= followerConstants.driftTolerance) return;
    const now = this.clock.now();
    if (aggressive || drift > followerConstants.driftUrgent || now - this.lastCorrection > followerConstants.correctionSpacingMs) {
      this.video.currentTime = target;
      this.lastCorrection = now;
    }
  }
}
