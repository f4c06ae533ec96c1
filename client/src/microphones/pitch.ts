// Pitch detection: the McLeod pitch method (pitchy) on frames of 2048 samples, with our own
// rejection rules, the sample ring a capture fills, and note numbers.
import { PitchDetector } from "pitchy";

export const frameSize = 2048;
/** Below this RMS a frame is silence; the detector does not run. */
export const silenceRms = 0.005;
export const minClarity = 0.4;
export const minPitchHz = 80;
export const maxPitchHz = 1000;

/** A sung frequency in Hz, or null for none (silence, noise, outside the singing range). */
export type Pitch = number | null;

export const noteNames = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"] as const;

/** The MIDI note number as a real number: 69 for 440 Hz, 12 per octave. */
export function hzToMidi(frequency: number): number {
  return 12 * Math.log2(frequency / 440) + 69;
}

/** The note number rounded, modulo 12 (0 = C). */
export function pitchClassOfMidi(note: number): number {
  return (((Math.round(note) % 12) + 12) % 12) as number;
}

export function pitchClass(frequency: number): number {
  return pitchClassOfMidi(hzToMidi(frequency));
}

export function noteName(pitchClassValue: number): string {
  return noteNames[pitchClassValue] ?? "";
}

export interface PitchDetectorHandle {
  readonly detector: PitchDetector<Float32Array>;
}

/** An MPM detector for frames of 2048 samples: key-maximum threshold 0.9, no loudness gate. */
export function createPitchDetector(): PitchDetectorHandle {
  const detector = PitchDetector.forFloat32Array(frameSize);
  detector.clarityThreshold = 0.9;
  detector.minVolumeAbsolute = 0;
  return { detector };
}

function rms(frame: Float32Array): number {
  if (frame.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < frame.length; i++) sum += frame[i]! * frame[i]!;
  return Math.sqrt(sum / frame.length);
}

export function detectPitch(handle: PitchDetectorHandle, frame: Float32Array, sampleRate: number): Pitch {
  if (frame.length !== frameSize) throw new Error(`pitch frames must hold ${frameSize} samples, got ${frame.length}`);
  if (rms(frame) < silenceRms) return null;
  const [frequency, clarity] = handle.detector.findPitch(frame, sampleRate);
  if (!(frequency > 0) || clarity < minClarity || frequency < minPitchHz || frequency > maxPitchHz) return null;
  return frequency;
}

/** A ring of the newest samples of a capture; nothing is allocated after construction. */
export class SampleRing {
  private readonly buffer: Float32Array;
  private writeIdx = 0;
  private filled = 0;

  constructor(readonly capacity: number) {
    this.buffer = new Float32Array(capacity);
  }

  push(samples: ArrayLike<number>): void {
    const n = samples.length;
    for (let i = 0; i < n; i++) {
      this.buffer[this.writeIdx] = samples[i]!;
      this.writeIdx = (this.writeIdx + 1) % this.capacity;
    }
    this.filled = Math.min(this.capacity, this.filled + n);
  }

  size(): number {
    return this.filled;
  }

  /** Copies the newest out.length samples into out, oldest first; false when there are fewer. */
  readMostRecent(out: Float32Array): boolean {
    const n = out.length;
    if (n > this.capacity || this.filled < n) return false;
    const start = (this.writeIdx - n + this.capacity) % this.capacity;
    const firstPart = Math.min(n, this.capacity - start);
    out.set(this.buffer.subarray(start, start + firstPart), 0);
    if (firstPart < n) out.set(this.buffer.subarray(0, n - firstPart), firstPart);
    return true;
  }

  reset(): void {
    this.writeIdx = 0;
    this.filled = 0;
    this.buffer.fill(0);
  }
}
