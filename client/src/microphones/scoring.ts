// Scoring: the reference pitch of the vocal stem, the comparison with a singer, the credit of each
// tick and the short series of points the pitch graph draws.
import { createPitchDetector, detectPitch, frameSize, hzToMidi, type Pitch, type PitchDetectorHandle } from "./pitch";

export const hopSize = 1024;
export const maxLatencySec = 0.5;
export const defaultLatencySec = 0.08;
export const smoothingWeight = 0.55;
export const seriesLimit = 200;
export const seriesSpacingSec = 0.02;
export const maxCreditPerTickSec = 0.1;
export const minSingableSec = 0.5;

/** The mono samples scoring reads: the first channel of the decoded stem. */
export interface ScoringSamples {
  readonly samples: Float32Array;
  readonly sampleRate: number;
}

export interface ReferenceTrack {
  pitches: Pitch[];
  intervalSec: number;
  singableTime: number;
  octaveAnchorSemitone: number | null;
}

export interface PitchSnapshot {
  times: number[];
  refPitches: Pitch[];
  userPitches: Pitch[];
  displaySemitones: (number | null)[];
  similarities: number[];
  referenceTrack: ReferenceTrack | null;
  referenceTime: number;
  currentTime: number;
}

export const emptySnapshot: PitchSnapshot = {
  times: [],
  refPitches: [],
  userPitches: [],
  displaySemitones: [],
  similarities: [],
  referenceTrack: null,
  referenceTime: 0,
  currentTime: 0,
};

export function clampLatency(latency: number): number {
  if (!Number.isFinite(latency)) return defaultLatencySec;
  return Math.min(maxLatencySec, Math.max(0, latency));
}

/** 1 on the note (or an octave off), 0.5 three semitones off, 0 at six. */
export function pitchSimilarity(reference: number, singer: number): number {
  let d = Math.abs(hzToMidi(reference) - hzToMidi(singer)) % 12;
  if (d > 6) d = 12 - d;
  return Math.max(0, 1 - d / 6);
}

export function smoothPitch(previous: Pitch, current: Pitch): Pitch {
  if (current === null) return null;
  if (previous === null) return current;
  return smoothingWeight * previous + (1 - smoothingWeight) * current;
}

/** The note n moved by whole octaves into [anchor - 6, anchor + 6). */
export function foldToOctaveOf(anchor: number, note: number): number {
  return note - 12 * Math.floor((note - anchor) / 12 + 0.5);
}

export function medianOf(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/** The pre-pass: the pitch of every hop of the reference, its singable time and register. */
export function analyzeReferenceTrack(source: ScoringSamples | null, handle = createPitchDetector()): ReferenceTrack {
  if (!source || source.sampleRate <= 0) return { pitches: [], intervalSec: 0, singableTime: 0, octaveAnchorSemitone: null };
  const intervalSec = hopSize / source.sampleRate;
  const pitches: Pitch[] = [];
  const notes: number[] = [];
  let singableTime = 0;
  const frame = new Float32Array(frameSize);
  for (let start = 0; start + frameSize <= source.samples.length; start += hopSize) {
    frame.set(source.samples.subarray(start, start + frameSize));
    const pitch = detectPitch(handle, frame, source.sampleRate);
    pitches.push(pitch);
    if (pitch !== null) {
      singableTime += intervalSec;
      notes.push(hzToMidi(pitch));
    }
  }
  return { pitches, intervalSec, singableTime, octaveAnchorSemitone: medianOf(notes) };
}

/** Copies the 2048 reference samples of a tick (time less the latency) into frame. */
export function readReferenceFrame(source: ScoringSamples | null, time: number, frame: Float32Array, latency: number): boolean {
  if (!source || frame.length !== frameSize) return false;
  const start = Math.floor(Math.max(0, time - latency) * source.sampleRate);
  if (start + frameSize > source.samples.length) return false;
  frame.set(source.samples.subarray(start, start + frameSize));
  return true;
}

/** The live reference pitch at a tick, computed once per moment and shared by every slot. */
export class LiveReference {
  private readonly frame = new Float32Array(frameSize);
  private readonly handle: PitchDetectorHandle = createPitchDetector();
  private lastKey: number | null = null;
  private lastPitch: Pitch = null;

  constructor(readonly source: ScoringSamples | null) {}

  pitchAt(time: number, latency: number): Pitch {
    const key = Math.max(0, time - latency);
    if (key === this.lastKey) return this.lastPitch;
    this.lastKey = key;
    this.lastPitch =
      this.source && readReferenceFrame(this.source, time, this.frame, latency)
        ? detectPitch(this.handle, this.frame, this.source.sampleRate)
        : null;
    return this.lastPitch;
  }
}

export class PitchSeries {
  times: number[] = [];
  refPitches: Pitch[] = [];
  userPitches: Pitch[] = [];
  displaySemitones: (number | null)[] = [];
  similarities: number[] = [];
  smoothedRef: Pitch = null;
  smoothedUser: Pitch = null;
  octaveAnchorSemitone: number | null = null;
  lastPushTime = 0;

  setOctaveAnchor(anchor: number | null): void {
    this.octaveAnchorSemitone = anchor;
  }

  displayPitch(): number | null {
    if (this.smoothedUser === null) return null;
    const n = hzToMidi(this.smoothedUser);
    const anchor = this.smoothedRef !== null ? hzToMidi(this.smoothedRef) : this.octaveAnchorSemitone;
    return anchor === null ? n : foldToOctaveOf(anchor, n);
  }

  rewind(time: number): void {
    while (this.times.length > 0 && this.times[this.times.length - 1]! > time) {
      this.times.pop();
      this.refPitches.pop();
      this.userPitches.pop();
      this.displaySemitones.pop();
      this.similarities.pop();
    }
    const last = this.times.length - 1;
    this.smoothedRef = last >= 0 ? this.refPitches[last]! : null;
    this.smoothedUser = last >= 0 ? this.userPitches[last]! : null;
    this.lastPushTime = last >= 0 ? this.times[last]! : time - seriesSpacingSec;
  }

  tryPush(reference: Pitch, singer: Pitch, similarity: number, time: number): void {
    if (time < this.lastPushTime) this.rewind(time);
    this.smoothedRef = smoothPitch(this.smoothedRef, reference);
    this.smoothedUser = smoothPitch(this.smoothedUser, singer);
    if (time - this.lastPushTime < seriesSpacingSec) return;
    this.lastPushTime = time;
    if (this.times.length >= seriesLimit) {
      this.times.shift();
      this.refPitches.shift();
      this.userPitches.shift();
      this.displaySemitones.shift();
      this.similarities.shift();
    }
    this.times.push(time);
    this.refPitches.push(this.smoothedRef);
    this.userPitches.push(this.smoothedUser);
    this.displaySemitones.push(this.displayPitch());
    this.similarities.push(similarity);
  }

  snapshot(referenceTrack: ReferenceTrack | null = null, referenceTime?: number, currentTime?: number): PitchSnapshot {
    const last = this.times.length > 0 ? this.times[this.times.length - 1]! : 0;
    return {
      times: [...this.times],
      refPitches: [...this.refPitches],
      userPitches: [...this.userPitches],
      displaySemitones: [...this.displaySemitones],
      similarities: [...this.similarities],
      referenceTrack,
      referenceTime: referenceTime ?? last,
      currentTime: currentTime ?? last,
    };
  }

  reset(): void {
    this.times = [];
    this.refPitches = [];
    this.userPitches = [];
    this.displaySemitones = [];
    this.similarities = [];
    this.smoothedRef = null;
    this.smoothedUser = null;
    this.octaveAnchorSemitone = null;
    this.lastPushTime = 0;
  }
}

interface Contribution {
  start: number;
  end: number;
  earned: number;
}

export class ScoreAccumulator {
  readonly totalSingable: number;
  earned = 0;
  lastTime = 0;
  private contributions: Contribution[] = [];

  /**
   * `singable` is the voiced time of the reference. A reference without any detected pitch
   * scores 0: nothing was there to sing along with.
   */
  constructor(private readonly singable: number) {
    this.totalSingable = Math.max(minSingableSec, singable);
  }

  accumulate(time: number, reference: Pitch, singer: Pitch, similarity: number): void {
    if (time < this.lastTime) this.rewind(time);
    const dt = Math.min(maxCreditPerTickSec, Math.max(0, time - this.lastTime));
    this.lastTime = time;
    if (reference !== null && singer !== null && dt > 0) {
      const credit = similarity * dt;
      this.earned += credit;
      this.contributions.push({ start: time - dt, end: time, earned: credit });
    }
  }

  rewind(time: number): void {
    while (this.contributions.length > 0 && this.contributions[this.contributions.length - 1]!.start >= time) {
      this.earned -= this.contributions.pop()!.earned;
    }
    const last = this.contributions[this.contributions.length - 1];
    if (last && last.end > time) {
      const kept = (last.earned * (time - last.start)) / (last.end - last.start);
      this.earned -= last.earned - kept;
      last.earned = kept;
      last.end = time;
    }
    this.lastTime = time;
  }

  score(): number {
    if (!(this.singable > 0)) return 0;
    return Math.round(Math.min(1000, Math.max(0, (this.earned / this.totalSingable) * 1000)));
  }
}
