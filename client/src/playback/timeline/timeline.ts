// The lyrics timeline: display lines from the transcript and, for any song position, which line
// is current, what shows, how far each word is sung and where the neighbouring lines begin.
// Pure functions of (lines, position), so the display, the HUD, the keys and the progress sent to
// the phones always agree on the current line.
import type { Seconds } from "@/records/types";

export const timelineConstants = {
  wordsPerLine: 8,
  /** A line counts as begun this long before its start. */
  lineLeadIn: 0.15,
  /** A line counts as running this long after its end. */
  lineHold: 0.5,
  /** A pause shorter than this is bridged; at least this long is a long gap. */
  shortGap: 3.5,
  countdownWindow: 3,
  /** A word starts lighting this long before its start and is fully lit this long before its end. */
  wordLead: 0.25,
  introSkipLead: 3,
  outroMargin: 1,
} as const;

export interface TimedWord {
  word: string;
  start: Seconds;
  end: Seconds;
  reading?: string | null;
  estimated?: boolean | null;
  /** A further syllable of the word before it: drawn right after it, without a space. */
  joined?: boolean;
}

export interface LyricLine {
  text: string;
  start: Seconds;
  end: Seconds;
  words: TimedWord[];
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function readWord(raw: unknown): TimedWord | null {
  if (!raw || typeof raw !== "object") return null;
  const w = raw as Record<string, unknown>;
  return {
    word: typeof w.word === "string" ? w.word : "",
    start: num(w.start),
    end: num(w.end),
    reading: typeof w.reading === "string" ? w.reading : null,
    estimated: w.estimated === true,
  };
}

/**
 * UltraStar notes are syllables, and the segment text shows where words begin: a syllable that
 * follows the one before it in the text without white space continues that word. A syllable the
 * text does not hold starts a word of its own; an empty one joins its neighbour.
 */
function markSyllables(text: string, words: TimedWord[]): TimedWord[] {
  let at = 0;
  return words.map((w, i) => {
    if (i === 0) {
      const found = text.indexOf(w.word);
      if (found >= 0) at = found + w.word.length;
      return w;
    }
    if (w.word === "") return { ...w, joined: true };
    const found = text.indexOf(w.word, at);
    if (found < 0) return w;
    const joined = found === at;
    at = found + w.word.length;
    return joined ? { ...w, joined: true } : w;
  });
}

/** A line's text as drawn: its words, with a space before each that begins a word. */
export function wordsText(words: readonly TimedWord[]): string {
  return words.map((w, i) => (i > 0 && !w.joined ? ` ${w.word}` : w.word)).join("");
}

/** The words of a line in runs of at most `limit` words, a syllable staying with its word. */
function cutAtWords(words: TimedWord[], limit: number): TimedWord[][] {
  const chunks: TimedWord[][] = [];
  let count = 0;
  for (const w of words) {
    const begins = !w.joined || chunks.length === 0;
    if (begins && (chunks.length === 0 || count === limit)) {
      chunks.push([]);
      count = 0;
    }
    if (begins) count += 1;
    chunks[chunks.length - 1]!.push(w);
  }
  return chunks;
}

/**
 * The segments of a transcript as display lines in time order; a segment of more than 8 words
 * is cut between words. UltraStar syllables are grouped into their words (`joined`). A duet's
 * transcript holds one voice after the other: its lines are sorted, and a line that both voices
 * sing together is shown once.
 */
export function buildLines(transcript: unknown): LyricLine[] {
  const record = transcript && typeof transcript === "object" ? (transcript as { segments?: unknown; source?: unknown }) : undefined;
  const segments = record?.segments;
  if (!Array.isArray(segments)) return [];
  const syllables = record?.source === "usdx";
  const lines: LyricLine[] = [];
  for (const raw of segments) {
    if (!raw || typeof raw !== "object") continue;
    const s = raw as Record<string, unknown>;
    const text = typeof s.text === "string" ? s.text : "";
    let words = Array.isArray(s.words) ? s.words.map(readWord).filter((w): w is TimedWord => w !== null) : [];
    if (syllables) words = markSyllables(text, words);
    const chunks = cutAtWords(words, timelineConstants.wordsPerLine);
    if (chunks.length <= 1) {
      lines.push({ text, start: num(s.start), end: num(s.end), words });
      continue;
    }
    for (const chunk of chunks) {
      lines.push({ text: wordsText(chunk), start: chunk[0]!.start, end: chunk[chunk.length - 1]!.end, words: chunk });
    }
  }
  lines.sort((a, b) => a.start - b.start);
  return lines.filter((l, i) => {
    const before = lines[i - 1];
    return !before || before.start !== l.start || before.end !== l.end || before.text !== l.text;
  });
}

/**
 * When the next line takes over: a little before it starts, or, when it starts while this one
 * is still sung (the other voice of a duet), a little before this one ends.
 */
function switchTime(line: LyricLine, next: LyricLine): Seconds {
  return Math.max(next.start, line.end) - timelineConstants.lineLeadIn;
}

/** The index of the current line at t; the hint (the last answer) keeps a frame to one or two looks. */
export function currentLineIndex(lines: readonly LyricLine[], t: Seconds, hint: number): number {
  if (lines.length === 0) return 0;
  const { lineLeadIn, lineHold, shortGap } = timelineConstants;
  const hinted = Number.isInteger(hint) && hint >= 0 && hint < lines.length && t >= lines[hint]!.start - lineLeadIn;
  for (let i = hinted ? hint : 0; i < lines.length; i++) {
    const line = lines[i]!;
    const next = lines[i + 1];
    if (t >= line.end + lineHold) {
      if (next && next.start - line.end < shortGap && t < next.start - lineLeadIn) return i;
      continue;
    }
    return next && t >= switchTime(line, next) ? i + 1 : i;
  }
  return lines.length - 1;
}

export interface LineView {
  segment: LyricLine | undefined;
  isActive: boolean;
  bridgeShortGap: boolean;
  showCountdown: boolean;
  showCurrent: boolean;
  showNext: boolean;
  timeUntil: Seconds;
}

export function lineView(lines: readonly LyricLine[], i: number, t: Seconds): LineView {
  const line = lines[i];
  if (!line) {
    return { segment: undefined, isActive: false, bridgeShortGap: false, showCountdown: false, showCurrent: false, showNext: false, timeUntil: 0 };
  }
  const { lineLeadIn, lineHold, shortGap, countdownWindow } = timelineConstants;
  const previous = lines[i - 1];
  const next = lines[i + 1];
  const gapBefore = previous ? line.start - previous.end : line.start;
  const nextStart = next ? next.start : Infinity;
  const timeUntil = line.start - t;
  const isActive = t >= line.start - lineLeadIn && t <= line.end + lineHold;
  const showCountdown = gapBefore >= shortGap && timeUntil > 0 && timeUntil <= countdownWindow;
  const bridgeShortGap = t > line.end + lineHold && nextStart - line.end < shortGap;
  const showCurrent = isActive || showCountdown || bridgeShortGap;
  const waitingAfterLongGap = gapBefore >= shortGap && timeUntil > lineLeadIn;
  const showNext = showCurrent && next !== undefined && nextStart - line.end < shortGap && (showCountdown || !waitingAfterLongGap);
  return { segment: line, isActive, bridgeShortGap, showCountdown, showCurrent, showNext, timeUntil };
}

/** Whole seconds left before the line at i after a long gap, or null when no countdown text runs. */
export function countdownSeconds(lines: readonly LyricLine[], t: Seconds, i: number): number | null {
  const line = lines[i];
  const previous = lines[i - 1];
  if (i === 0 || !line || !previous) return null;
  const left = line.start - t;
  if (line.start - previous.end >= timelineConstants.shortGap && left > 0) return Math.ceil(left);
  return null;
}

/** 0 while unsung, 1 once sung, the fraction in between. */
export function wordProgress(word: TimedWord, t: Seconds): number {
  const litFrom = word.start - timelineConstants.wordLead;
  const litAt = word.end - timelineConstants.wordLead;
  if (t >= litAt) return 1;
  if (t >= litFrom) return (t - litFrom) / (litAt - litFrom);
  return 0;
}

export interface LineNavigation {
  index: number;
  previous: boolean;
  next: boolean;
  /** Where a jump by -1 or +1 line lands, or null without lines. */
  target(delta: -1 | 1): Seconds | null;
}

export function lineNavigation(lines: readonly LyricLine[], t: Seconds, hint: number): LineNavigation {
  const index = lines.length === 0 ? -1 : currentLineIndex(lines, t, hint);
  return {
    index,
    previous: index > 0,
    next: index >= 0 && index < lines.length - 1,
    target(delta) {
      if (index < 0) return null;
      const to = Math.min(lines.length - 1, Math.max(0, index + delta));
      return lines[to]!.start;
    },
  };
}

export interface SongBounds {
  firstSegmentStart: Seconds;
  lastSegmentEnd: Seconds;
}

export function songBounds(lines: readonly LyricLine[]): SongBounds {
  return {
    firstSegmentStart: lines[0]?.start ?? 0,
    lastSegmentEnd: lines[lines.length - 1]?.end ?? 0,
  };
}

export const introSkipOffered = (bounds: SongBounds, t: Seconds) => t < bounds.firstSegmentStart - timelineConstants.introSkipLead;
export const outroSkipOffered = (bounds: SongBounds, t: Seconds) => t > bounds.lastSegmentEnd + timelineConstants.outroMargin;

/** Where skip intro lands, or null without lines. */
export function introSkipTarget(lines: readonly LyricLine[]): Seconds | null {
  const first = lines[0];
  return first ? Math.max(0, first.start - timelineConstants.introSkipLead) : null;
}

// ---- word colours ----------------------------------------------------------------------------

interface Shade {
  rgb: readonly [number, number, number];
  opacity: number;
}

export const wordShades = {
  unsung: { rgb: [255, 255, 255], opacity: 0.5 },
  unsungEstimated: { rgb: [255, 200, 100], opacity: 0.4 },
  sung: { rgb: [255, 255, 255], opacity: 1 },
  next: { rgb: [255, 255, 255], opacity: 0.35 },
  nextEstimated: { rgb: [255, 200, 100], opacity: 0.25 },
} as const satisfies Record<string, Shade>;

export interface WordStyle {
  color: string;
  opacity: number;
}

const css = (rgb: readonly number[]) => `rgb(${rgb[0]}, ${rgb[1]}, ${rgb[2]})`;

/** The colour of a current-line word at a progress from 0 (unsung) to 1 (sung). */
export function wordStyle(progress: number, estimated: boolean): WordStyle {
  const from = estimated ? wordShades.unsungEstimated : wordShades.unsung;
  const to = wordShades.sung;
  const p = Math.min(1, Math.max(0, progress));
  const rgb = from.rgb.map((c, k) => Math.round(c + (to.rgb[k]! - c) * p));
  return { color: css(rgb), opacity: from.opacity + (to.opacity - from.opacity) * p };
}

export function previewWordStyle(estimated: boolean): WordStyle {
  const shade = estimated ? wordShades.nextEstimated : wordShades.next;
  return { color: css(shade.rgb), opacity: shade.opacity };
}
