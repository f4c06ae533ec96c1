// The singers' recent samples and their mix into one analysis block: each capture keeps its
// newest 2048 samples, and a tick resamples every capture to the highest rate among them so that
// the newest sample of each lands on the block's last position.
import { analysisWindow } from "./reactiveAnalyzer";

export const captureHistory = 2048;

export class CaptureStore {
  readonly ring = new Float32Array(captureHistory);
  writeAt = 0;
  filled = 0;
  sampleRate = 0;

  push(samples: ArrayLike<number>, sampleRate: number): void {
    this.sampleRate = sampleRate;
    const ring = this.ring;
    for (let i = 0; i < samples.length; i++) {
      ring[this.writeAt] = samples[i]!;
      this.writeAt = (this.writeAt + 1) % captureHistory;
    }
    this.filled = Math.min(captureHistory, this.filled + samples.length);
  }

  clear(): void {
    this.ring.fill(0);
    this.writeAt = 0;
    this.filled = 0;
    this.sampleRate = 0;
  }

  /** The sample `back` places before the newest (0 = the newest). */
  recent(back: number): number {
    return this.ring[(this.writeAt - 1 - back + captureHistory * 2) % captureHistory]!;
  }
}

/**
 * Adds the capture's newest samples, resampled to `targetRate`, into `mix` (1024 values). False
 * when the capture holds fewer samples than one resampled block needs.
 */
export function addResampled(store: CaptureStore, targetRate: number, mix: Float32Array): boolean {
  const ratio = Math.min(1, store.sampleRate / targetRate);
  const span = Math.ceil((analysisWindow - 1) * ratio) + 1;
  if (store.filled < span || span > captureHistory) return false;
  for (let t = 0; t < analysisWindow; t++) {
    const position = span - 1 - (analysisWindow - 1 - t) * ratio;
    const i0 = Math.floor(position);
    const i1 = Math.min(i0 + 1, span - 1);
    const frac = position - i0;
    // Positions count from the oldest of the `span` newest samples.
    const a = store.recent(span - 1 - i0);
    const b = store.recent(span - 1 - i1);
    mix[t] = mix[t]! + a + (b - a) * frac;
  }
  return true;
}

/** Mixes the stores into `mix`; the number of captures that contributed (0: nothing to analyse). */
export function mixCaptures(stores: readonly CaptureStore[], mix: Float32Array): { contributed: number; rate: number } {
  let rate = 0;
  for (const store of stores) rate = Math.max(rate, store.sampleRate);
  if (rate === 0) return { contributed: 0, rate };
  mix.fill(0);
  let contributed = 0;
  for (const store of stores) if (addResampled(store, rate, mix)) contributed++;
  if (contributed > 0) {
    // The sum is limited, not averaged: two singers are louder than one.
    for (let i = 0; i < mix.length; i++) mix[i] = Math.max(-1, Math.min(1, mix[i]!));
  }
  return { contributed, rate };
}
