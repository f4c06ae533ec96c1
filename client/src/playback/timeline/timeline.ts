// The lyrics timeline: display lines from the transcript and, for any song position, which lines
// are on screen, what shows, how far each word is sung and where the neighbouring lines begin.
// Pure functions of (lines, position), so the display, the HUD, the keys and the progress sent to
// the phones always agree on the current line, and no answer depends on an earlier one.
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
 * UltraStar notes are syllables, and the segment text (written in the notes' listed order) shows
 * where words begin: a syllable that follows the one before it in the text without white space
 * continues that word. A syllable the text does not hold starts a word of its own; an empty one
 * joins its neighbour. The text keeps no space before the first listed syllable, so that one
 * continues a word, unless it is sung first.
 */
function markSyllables(text: string, words: TimedWord[]): TimedWord[] {
  let at = 0;
  return words.map((w, i) => {
    if (i === 0) {
      const found = text.indexOf(w.word);
      if (found >= 0) at = found + w.word.length;
      return { ...w, joined: true };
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
    let start = num(s.start);
    let end = num(s.end);
    let shown = text;
    // Syllables are grouped in the order the text lists them, before any reordering.
    if (syllables) words = markSyllables(text, words);
    if (words.some((w, i) => i > 0 && w.start < words[i - 1]!.start)) {
      // Words listed out of the order they are sung (an UltraStar text whose notes are): the line
      // runs from its earliest word to its latest end, its words in time order.
      words = [...words].sort((a, b) => a.start - b.start);
      start = Math.min(start, words[0]!.start);
      end = Math.max(end, ...words.map((w) => w.end));
      shown = wordsText(words);
    }
    // The line's first word begins a word, whatever the text listed before it.
    if (words[0]?.joined) words = [{ ...words[0], joined: false }, ...words.slice(1)];
    const chunks = cutAtWords(words, timelineConstants.wordsPerLine);
    if (chunks.length <= 1) {
      lines.push({ text: shown, start, end, words });
      continue;
    }
    for (const chunk of chunks) {
      lines.push({ text: wordsText(chunk), start: chunk[0]!.start, end: chunk[chunk.length - 1]!.end, words: chunk });
    }
  }
  // Lines that start together: the longer one above, so the place that changes is the lower one.
  lines.sort((a, b) => a.start - b.start || b.end - a.end);
  return lines.filter((l, i) => {
    const before = lines[i - 1];
    return !before || before.start !== l.start || before.end !== l.end || before.text !== l.text;
  });
}

// ---- what is on screen ------------------------------------------------------------------------
//
// The screen has two places: the current line above and, below it, either the other voice's line
// being sung at the same time (a duet) or the preview of the line to come. When more than two
// voices sing at once, each further voice's line gets a row of its own under the lower place for
// as long as it is sung, lit as it is sung: no line being sung is ever left off the screen. Which lines stand there
// is a pure function of the position: each line gets, once per list of lines, the time it leaves
// the upper place and the time it leaves the lower one, and a position only looks these up. So no
// answer depends on the one before it, and as the song plays each place only ever moves forward.
//
// A line leaves the upper place
// - when it ends, while an earlier line is still held past it (it lies inside that line) or a
//   later line is sung on past its end (the other voice takes over);
// - otherwise as a line of a single voice does: a little before the next line that starts after
//   it has ended when that one follows within a short gap, else 0.5 s after its end;
// and the current line is the first line that has not left it. A line leaves the lower place when
// it is over and the line after it has begun, or 0.5 s after its end.

interface Schedule {
  /** When each line stops being the current one. */
  leavesTop: number[];
  /** The running maximum of `leavesTop`: the current line is the first index where it exceeds t. */
  leftTopBy: number[];
  /** The line that stays current once every line has left the upper place. */
  last: number;
  /** When each line leaves the lower place. */
  leavesBottom: number[];
  /** The first line that starts once this one has ended, or -1. */
  following: number[];
  /** The pause before each line: from the end of every line before it, from 0 for the first. */
  gapBefore: number[];
}

const schedules = new WeakMap<readonly LyricLine[], Schedule>();

function schedule(lines: readonly LyricLine[]): Schedule {
  const known = schedules.get(lines);
  if (known) return known;
  const { lineLeadIn, lineHold, shortGap } = timelineConstants;
  const n = lines.length;
  const made: Schedule = { leavesTop: [], leftTopBy: [], last: 0, leavesBottom: [], following: [], gapBefore: [] };
  let endBefore = -Infinity;
  for (let i = 0; i < n; i++) {
    const line = lines[i]!;
    made.gapBefore.push(i === 0 ? line.start : line.start - endBefore);
    const inside = i > 0 && endBefore >= line.end;
    endBefore = Math.max(endBefore, line.end);
    let k = i + 1;
    let sungOn = false;
    for (; k < n && lines[k]!.start < line.end; k++) sungOn ||= lines[k]!.end > line.end;
    made.following.push(k < n ? k : -1);
    let leaves: number;
    if (inside || sungOn) leaves = line.end;
    else if (k >= n) leaves = Infinity;
    else if (lines[k]!.start - line.end < shortGap) leaves = Math.max(line.end, lines[k]!.start - lineLeadIn);
    else leaves = line.end + lineHold;
    made.leavesTop.push(leaves);
    const top = Math.max(made.leftTopBy[i - 1] ?? -Infinity, leaves);
    if (top > (made.leftTopBy[i - 1] ?? -Infinity)) made.last = i;
    made.leftTopBy.push(top);
    const after = lines[i + 1];
    made.leavesBottom.push(Math.min(line.end + lineHold, after ? Math.max(line.end, after.start - lineLeadIn) : Infinity));
  }
  schedules.set(lines, made);
  return made;
}

/** The index of the current line at t (0 for no lines). */
export function currentLineIndex(lines: readonly LyricLine[], t: Seconds): number {
  if (lines.length === 0) return 0;
  const { leftTopBy, last } = schedule(lines);
  let low = 0;
  let high = lines.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (leftTopBy[mid]! > t) high = mid;
    else low = mid + 1;
  }
  return low < lines.length ? low : last;
}

export interface LyricsScreen {
  /** The upper line (0 without lines) and its line, undefined without lines. */
  current: number;
  segment: LyricLine | undefined;
  /** The lower line: the other voice's line being sung, or the line to come; -1 for none. */
  next: number;
  isActive: boolean;
  bridgeShortGap: boolean;
  showCountdown: boolean;
  showCurrent: boolean;
  showNext: boolean;
  /** The lower line is being sung (lit like the current one) rather than previewed. */
  nextBegun: boolean;
  /** Lines of further voices sung at the same time as the lower one, each in a row below it. */
  also: number[];
  timeUntil: Seconds;
}

/** Which lines stand on screen at t and what of them shows. */
export function lyricsScreen(lines: readonly LyricLine[], t: Seconds): LyricsScreen {
  const current = currentLineIndex(lines, t);
  const line = lines[current];
  if (!line) {
    return { current, segment: undefined, next: -1, isActive: false, bridgeShortGap: false, showCountdown: false, showCurrent: false, showNext: false, nextBegun: false, also: [], timeUntil: 0 };
  }
  const { lineLeadIn, lineHold, shortGap, countdownWindow } = timelineConstants;
  const { leavesBottom, following, gapBefore } = schedule(lines);
  let next = -1;
  for (let j = current + 1; j < lines.length; j++) {
    if (t < leavesBottom[j]!) {
      next = j;
      break;
    }
  }
  const gap = gapBefore[current]!;
  const after = lines[following[current]!];
  const timeUntil = line.start - t;
  const isActive = t >= line.start - lineLeadIn && t <= line.end + lineHold;
  const showCountdown = gap >= shortGap && timeUntil > 0 && timeUntil <= countdownWindow;
  const bridgeShortGap = t > line.end + lineHold && after !== undefined && after.start - line.end < shortGap;
  const showCurrent = isActive || showCountdown || bridgeShortGap;
  const waitingAfterLongGap = gap >= shortGap && timeUntil > lineLeadIn;
  const below = lines[next];
  const nextBegun = below !== undefined && t >= below.start - lineLeadIn;
  const showNext = below !== undefined && (nextBegun || (showCurrent && below.start - line.end < shortGap && (showCountdown || !waitingAfterLongGap)));
  // The lines begun after the lower one that are still in the lower place: a third voice or more.
  // A line that only follows the lower one (the same voice's next line) waits for its place
  // through its lead-in, so the rows do not jump for a moment.
  const also: number[] = [];
  if (nextBegun) {
    for (let j = next + 1; j < lines.length && t >= lines[j]!.start - lineLeadIn; j++) {
      const sungAtOnce = lines[j]!.start < below.end || t >= lines[j]!.start;
      if (t < leavesBottom[j]! && sungAtOnce) also.push(j);
    }
  }
  return { current, segment: line, next, isActive, bridgeShortGap, showCountdown, showCurrent, showNext, nextBegun, also, timeUntil };
}

/** Whole seconds left before the current line after a long gap, or null when no countdown text runs. */
export function countdownSeconds(lines: readonly LyricLine[], t: Seconds): number | null {
  const i = currentLineIndex(lines, t);
  const line = lines[i];
  if (i === 0 || !line) return null;
  const left = line.start - t;
  if (schedule(lines).gapBefore[i]! >= timelineConstants.shortGap && left > 0) return Math.ceil(left);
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

/** A seek lands on the line's start, or a hair before it after rounding: it counts as there. */
const landedTolerance = 0.001;

/** The start of the first line, of either voice, that starts after t; null when none does. */
export function nextLineStart(lines: readonly LyricLine[], t: Seconds): Seconds | null {
  let low = 0;
  let high = lines.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (lines[mid]!.start > t + landedTolerance) high = mid;
    else low = mid + 1;
  }
  return lines[low]?.start ?? null;
}

export interface LineNavigation {
  index: number;
  previous: boolean;
  next: boolean;
  /** Where a jump by -1 or +1 line lands, or null where there is none. */
  target(delta: -1 | 1): Seconds | null;
}

/** The line jumps: back to the line before the current one, on to the next line that starts. */
export function lineNavigation(lines: readonly LyricLine[], t: Seconds): LineNavigation {
  const index = lines.length === 0 ? -1 : currentLineIndex(lines, t);
  const next = nextLineStart(lines, t);
  return {
    index,
    previous: index > 0,
    next: next !== null,
    target(delta) {
      if (index < 0) return null;
      return delta > 0 ? next : lines[Math.max(0, index - 1)]!.start;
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
