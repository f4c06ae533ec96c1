// The phone's song clock: the last progress the desktop sent, moved on by the phone's own time
// while the song plays, so the seek bar runs smoothly between the desktop's once-a-second updates.
import type { Seconds } from "@/records/types";

export const clockTickMs = 250;

export interface ClockReading {
  positionMs: number;
  durationMs: number;
  playing: boolean;
}

export class RemoteClock {
  private reading: ClockReading = { positionMs: 0, durationMs: 0, playing: false };
  private arrival = 0;
  private readonly listeners = new Set<(t: Seconds) => void>();
  private timer: number | null = null;

  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly timers: { set(cb: () => void, ms: number): number; clear(handle: number): void } = {
      set: (cb, ms) => window.setInterval(cb, ms),
      clear: (h) => window.clearInterval(h),
    },
  ) {}

  update(reading: ClockReading): void {
    this.reading = reading;
    this.arrival = this.now();
    if (reading.playing && this.timer === null) this.timer = this.timers.set(() => this.tell(), clockTickMs);
    if (!reading.playing && this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    this.tell();
  }

  /** Moves the clock at once (a seek from this phone), before the desktop confirms it. */
  seek(seconds: Seconds): void {
    this.update({ ...this.reading, positionMs: Math.round(seconds * 1000) });
  }

  getCurrentTime = (): Seconds => {
    const { positionMs, durationMs, playing } = this.reading;
    const ms = positionMs + (playing ? this.now() - this.arrival : 0);
    return Math.min(durationMs, Math.max(0, ms)) / 1000;
  };

  subscribe = (listener: (t: Seconds) => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dispose(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private tell(): void {
    const t = this.getCurrentTime();
    for (const listener of [...this.listeners]) listener(t);
  }
}

/** The address without the pairing token `t`; the other parameters stay. Null when there is none. */
export function addressWithoutToken(href: string): string | null {
  const url = new URL(href);
  if (!url.searchParams.has("t")) return null;
  url.searchParams.delete("t");
  return `${url.pathname}${url.search}${url.hash}`;
}
