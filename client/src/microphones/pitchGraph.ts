// What the pitch graph and the note lane draw: colours, note badges that settle before they
// show, and the reference melody as note bars.
import { hzToMidi, pitchClass, type Pitch } from "./pitch";
import type { ReferenceTrack } from "./scoring";

export type Rgb = readonly [number, number, number];

export const colors = {
  reference: [0.5, 0.7, 1],
  defaultSinger: [0.85, 0.85, 1],
  laneNote: [0.5, 0.72, 1],
  green: [0.2, 0.9, 0.3],
  yellow: [0.95, 0.8, 0.1],
  red: [0.9, 0.2, 0.2],
} as const satisfies Record<string, Rgb>;

export const playerRgb: Record<string, Rgb> = {
  rose: [0.98, 0.44, 0.52],
  fuchsia: [0.91, 0.36, 0.78],
  amber: [0.98, 0.66, 0.15],
  emerald: [0.2, 0.83, 0.6],
};

export function rgba(c: Rgb, alpha: number): string {
  return `rgba(${Math.round(c[0] * 255)},${Math.round(c[1] * 255)},${Math.round(c[2] * 255)},${alpha})`;
}

export function blend(a: Rgb, b: Rgb, t: number): Rgb {
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
}

export function closenessColor(v: number): Rgb {
  return v >= 0.7 ? blend(colors.yellow, colors.green, (v - 0.7) / 0.3) : blend(colors.red, colors.yellow, Math.max(0, v / 0.7));
}

export interface NoteLabelState {
  displayed: number | null;
  candidate: number | null;
  candidateSince: number;
  lastSeen: number;
  lastUpdate: number;
}

export const freshNoteLabel = (): NoteLabelState => ({ displayed: null, candidate: null, candidateSince: 0, lastSeen: 0, lastUpdate: 0 });

/** The pitch class a badge shows: a note appears after 0.18 s on it and stays through 0.25 s gaps. */
export function updateNoteLabel(state: NoteLabelState, pitch: Pitch, time: number): number | null {
  if (time < state.lastUpdate) Object.assign(state, freshNoteLabel());
  state.lastUpdate = time;
  if (pitch === null) {
    state.candidate = null;
    if (time - state.lastSeen > 0.25) state.displayed = null;
    return state.displayed;
  }
  const c = pitchClass(pitch);
  state.lastSeen = time;
  if (c === state.displayed) {
    state.candidate = null;
  } else if (c === state.candidate) {
    if (time - state.candidateSince >= 0.18) {
      state.displayed = c;
      state.candidate = null;
    }
  } else {
    state.candidate = c;
    state.candidateSince = time;
  }
  return state.displayed;
}

export interface GuideNote {
  start: number;
  end: number;
  semitone: number;
}

export interface GuideModel {
  notes: GuideNote[];
  lowestSemitone: number;
  highestSemitone: number;
}

/** The reference melody as note bars on whole octaves of the lane. */
export function buildGuideNotes(track: ReferenceTrack | null): GuideModel {
  const notes: GuideNote[] = [];
  const pitches = track?.pitches ?? [];
  const dt = track?.intervalSec ?? 0;
  if (track && pitches.some((p) => p !== null) && dt > 0) {
    const gap = Math.max(1, Math.ceil(0.16 / dt));
    const minLength = Math.max(2, Math.ceil(0.1 / dt));
    const semis = pitches.map((p) => (p === null ? null : Math.round(hzToMidi(p))));
    let i = 0;
    while (i < semis.length) {
      if (semis[i] === null) {
        i++;
        continue;
      }
      // A phrase runs through gaps shorter than `gap` frames.
      const s = i;
      let lastVoiced = i;
      let j = i + 1;
      while (j < semis.length) {
        if (semis[j] !== null) lastVoiced = j;
        else if (j - lastVoiced >= gap) break;
        j++;
      }
      const e = lastVoiced + 1;
      notes.push(...phraseNotes(semis, s, e, minLength, dt));
      i = j;
    }
  }
  // No track, or one without frames: the default range. Frames without a note: the range
  // around 48..72.
  if (notes.length === 0 && pitches.length === 0) return { notes, lowestSemitone: 48, highestSemitone: 72 };
  const lo = notes.length === 0 ? 48 : Math.min(...notes.map((n) => n.semitone));
  const hi = notes.length === 0 ? 72 : Math.max(...notes.map((n) => n.semitone));
  const mid = (lo + hi) / 2;
  return {
    notes,
    lowestSemitone: Math.floor(Math.min(lo - 2, mid - 12) / 12) * 12,
    highestSemitone: Math.ceil(Math.max(hi + 2, mid + 12) / 12) * 12,
  };
}

function phraseNotes(semis: (number | null)[], s: number, e: number, minLength: number, dt: number): GuideNote[] {
  const segments: { start: number; end: number; semitone: number }[] = [];
  for (let k = s; k < e; k++) {
    const value = semis[k] ?? null;
    const last = segments[segments.length - 1];
    if (last && (value === null || value === last.semitone)) last.end = k + 1;
    else if (value !== null) segments.push({ start: k, end: k + 1, semitone: value });
    else if (!last) continue;
  }
  const kept: typeof segments = [];
  for (const seg of segments) {
    if (seg.end - seg.start < minLength) continue;
    const previous = kept[kept.length - 1];
    if (previous && previous.semitone === seg.semitone) previous.end = seg.end;
    else kept.push({ ...seg });
  }
  if (kept.length === 0) {
    const totals = new Map<number, number>();
    let best: number | null = null;
    for (const seg of segments) {
      const total = (totals.get(seg.semitone) ?? 0) + (seg.end - seg.start);
      totals.set(seg.semitone, total);
      if (best === null || total > (totals.get(best) ?? 0)) best = seg.semitone;
    }
    return best === null ? [] : [{ start: s * dt, end: e * dt, semitone: best }];
  }
  return kept.map((seg, index) => {
    const start = index === 0 ? s : Math.floor((kept[index - 1]!.end + seg.start) / 2);
    const end = index === kept.length - 1 ? e : Math.floor((seg.end + kept[index + 1]!.start) / 2);
    return { start: start * dt, end: end * dt, semitone: seg.semitone };
  });
}

/** The overlay's size and mapping for a window of W × H at a scale. */
export function overlayLayout(width: number, height: number, scale: number) {
  const s = Math.min(2.5, Math.max(0.5, scale));
  const r = Math.max(0.85, height / 1080) * s;
  const w = Math.min(400 * r, Math.max(240, width - 32));
  const h = 44 * r;
  const paddingX = 8 * r;
  const paddingY = 6 * r;
  const plotWidth = w - 2 * paddingX;
  const plotHeight = h - 2 * paddingY;
  return {
    width: w,
    height: h,
    paddingX,
    paddingY,
    lineWidth: Math.max(2.25, 2 * r),
    x: (dt: number) => paddingX + plotWidth / 2 + (dt / 3.3) * (plotWidth / 2),
    y: (note: number) => paddingY + (1 - Math.min(1, Math.max(0, (note - 45) / 36))) * plotHeight,
  };
}
