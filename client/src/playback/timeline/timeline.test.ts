import { describe, expect, it } from "vitest";
import {
  buildLines,
  countdownSeconds,
  currentLineIndex,
  introSkipOffered,
  introSkipTarget,
  lineNavigation,
  lineView,
  outroSkipOffered,
  songBounds,
  wordProgress,
  wordStyle,
  previewWordStyle,
  wordsText,
  type LyricLine,
} from "./timeline";

const word = (text: string, start: number, end: number, extra: object = {}) => ({ word: text, start, end, ...extra });
const line = (start: number, end: number, text = "la la"): LyricLine => ({ text, start, end, words: [word("la", start, (start + end) / 2), word("la", (start + end) / 2, end)] });

describe("buildLines", () => {
  it("cuts a segment of 17 words into 8, 8 and 1, and keeps a segment of 8 as it is", () => {
    const many = Array.from({ length: 17 }, (_, i) => word(`w${i}`, i, i + 0.5));
    const eight = Array.from({ length: 8 }, (_, i) => word(`e${i}`, 30 + i, 30.5 + i));
    const lines = buildLines({
      segments: [
        { text: "long", start: 0, end: 16.5, words: many },
        { text: "eight words  here", start: 29.9, end: 38, words: eight },
        { text: "no words", start: 40, end: 41 },
      ],
    });
    expect(lines.map((l) => l.words.length)).toEqual([8, 8, 1, 8, 0]);
    expect(lines[1]).toMatchObject({ text: "w8 w9 w10 w11 w12 w13 w14 w15", start: 8, end: 15.5 });
    expect(lines[2]).toMatchObject({ text: "w16", start: 16, end: 16.5 });
    expect(lines[3]).toMatchObject({ text: "eight words  here", start: 29.9, end: 38 });
    expect(lines[4]).toMatchObject({ text: "no words", start: 40, end: 41, words: [] });
  });

  // UltraStar notes are syllables; the segment text shows where words begin.
  const syllables = (text: string, parts: string[], from = 0) => ({
    text,
    start: from,
    end: from + parts.length,
    words: parts.map((p, i) => word(p, from + i, from + i + 1, { pitch: 5 })),
  });

  it("groups the syllables of an UltraStar line into its words, each still timed on its own", () => {
    const [codeMonkey, hello, gap] = buildLines({
      source: "usdx",
      segments: [
        syllables("Code Monkey go to job", ["Code", "Mon", "key", "go", "to", "job"]),
        syllables("Hello", ["Hel", "lo"], 10),
        // a note of only a blank, and a held note written "~"
        syllables("go on~", ["go", "", "on", "~"], 20),
      ],
    });
    expect(codeMonkey!.words.map((w) => [w.word, w.joined === true])).toEqual([
      ["Code", false],
      ["Mon", false],
      ["key", true],
      ["go", false],
      ["to", false],
      ["job", false],
    ]);
    expect(wordsText(codeMonkey!.words)).toBe("Code Monkey go to job");
    expect(codeMonkey!.words[2]).toMatchObject({ start: 2, end: 3 });
    expect(wordsText(hello!.words)).toBe("Hello");
    expect(wordsText(gap!.words)).toBe("go on~");
    // Other transcripts are drawn word by word, as written.
    const [generated] = buildLines({ source: "generated", segments: [syllables("Monkey", ["Mon", "key"])] });
    expect(wordsText(generated!.words)).toBe("Mon key");
  });

  it("cuts a long line after eight words, never inside a word", () => {
    const parts = ["One", "two", "three", "four", "fi", "ve", "six", "se", "ven", "eight", "nine", "ten"];
    const lines = buildLines({ source: "usdx", segments: [syllables("One two three four five six seven eight nine ten", parts)] });
    expect(lines.map((l) => l.text)).toEqual(["One two three four five six seven eight", "nine ten"]);
    expect(lines.map((l) => [l.start, l.end])).toEqual([
      [0, 10],
      [10, 12],
    ]);
  });

  it("puts a duet's voices in time order and shows a line both voices sing once", () => {
    const lines = buildLines({
      source: "usdx",
      segments: [
        syllables("first voice", ["first", "voice"], 0),
        syllables("together", ["to", "ge", "ther"], 20),
        syllables("second voice", ["se", "cond", "voice"], 10),
        syllables("together", ["to", "ge", "ther"], 20),
      ],
    });
    expect(lines.map((l) => l.text)).toEqual(["first voice", "second voice", "together"]);
  });

  it.each([[null], [{}], [{ segments: "x" }], [{ segments: [] }]])("reads %j as no lines", (transcript) => {
    expect(buildLines(transcript)).toEqual([]);
  });
});

describe("current line and line view", () => {
  // Lines 2 s apart (short gap), then 5 s apart (long gap).
  const lines = [line(10, 12), line(14, 16), line(21, 23)];

  it.each([
    // t, index, showCurrent, showNext, showCountdown
    [0, 0, false, false, false], // long intro: nothing until 3 s before the first line
    [6.9, 0, false, false, false],
    [7.5, 0, true, true, true], // countdown badge before the first line, with the preview
    [10.05, 0, true, true, false], // sung: the next line is previewed
    [12.6, 0, true, true, false], // finished line stays current across the short gap
    [13.84, 0, true, true, false],
    [13.86, 1, true, false, false], // 0.15 s before the second line it becomes current
    [16.4, 1, true, false, false],
    [16.6, 2, false, false, false], // long gap: the index moves on 0.5 s after the end, hidden
    [17.9, 2, false, false, false],
    [18.1, 2, true, false, true], // last 3 s of the long gap: line and badge
    [22, 2, true, false, false],
    [40, 2, false, false, false],
  ])("at %s the index is %s (current %s, next %s, countdown %s)", (t, index, current, next, countdown) => {
    const i = currentLineIndex(lines, t, 0);
    expect(i).toBe(index);
    const view = lineView(lines, i, t);
    expect([view.showCurrent, view.showNext, view.showCountdown]).toEqual([current, next, countdown]);
  });

  it("counts the long gap down in whole seconds, and nothing before the first line", () => {
    const seen = [16.6, 17.1, 18.1, 19.1, 20.1, 20.9].map((t) => countdownSeconds(lines, t, currentLineIndex(lines, t, 0)));
    expect(seen).toEqual([5, 4, 3, 2, 1, 1]);
    expect(countdownSeconds(lines, 5, 0)).toBeNull();
    expect(countdownSeconds(lines, 13, 1)).toBeNull(); // after a short gap
    expect(countdownSeconds(lines, 21.5, 2)).toBeNull();
  });

  it("keeps a line current while it is sung when the next one starts during it, as a duet's other voice does", () => {
    const overlapping = [line(0, 5), line(4, 8)];
    expect(currentLineIndex(overlapping, 3.86, 0)).toBe(0);
    expect(lineView(overlapping, 0, 4.2)).toMatchObject({ showCurrent: true, showNext: true });
    expect(currentLineIndex(overlapping, 4.8, 0)).toBe(0);
    expect(currentLineIndex(overlapping, 4.86, 0)).toBe(1);
  });

  it("rescans from the top when the hint lies ahead of the position", () => {
    expect(currentLineIndex(lines, 22, 0)).toBe(2);
    expect(currentLineIndex(lines, 11, 2)).toBe(0);
    expect(currentLineIndex([], 5, 3)).toBe(0);
  });
});

describe("skips and line jumps", () => {
  it.each([
    // first line start, t, intro offered, target
    [10, 6.9, true, 7],
    [10, 7, false, 7],
    [2, 0, false, 0],
  ])("first line at %s, position %s: intro skip %s, lands at %s", (start, t, offered, target) => {
    const lines = [line(start, start + 2)];
    expect(introSkipOffered(songBounds(lines), t)).toBe(offered);
    expect(introSkipTarget(lines)).toBe(target);
  });

  it("offers the outro 1 s after the last line, and from 1 s on without lines", () => {
    expect(outroSkipOffered(songBounds([line(10, 30)]), 31)).toBe(false);
    expect(outroSkipOffered(songBounds([line(10, 30)]), 31.01)).toBe(true);
    expect(outroSkipOffered(songBounds([]), 1.01)).toBe(true);
    expect(introSkipOffered(songBounds([]), 0)).toBe(false);
    expect(introSkipTarget([])).toBeNull();
  });

  it("jumps to the line before the current one, and has no jump past the ends", () => {
    const lines = [line(10, 12), line(14, 16), line(21, 23)];
    const middle = lineNavigation(lines, 15, 0);
    expect([middle.previous, middle.next, middle.target(-1), middle.target(1)]).toEqual([true, true, 10, 21]);
    const first = lineNavigation(lines, 0, 0);
    expect([first.previous, first.next]).toEqual([false, true]);
    const last = lineNavigation(lines, 22, 0);
    expect([last.previous, last.next, last.target(1)]).toEqual([true, false, 21]);
    const none = lineNavigation([], 3, 0);
    expect([none.index, none.previous, none.next, none.target(1)]).toEqual([-1, false, false, null]);
  });
});

describe("word progress and colours", () => {
  it.each([
    [0.74, 0],
    [0.75, 0],
    [1.25, 0.5],
    [1.75, 1],
    [9, 1],
  ])("a word from 1 to 2 at %s is %s sung", (t, progress) => {
    expect(wordProgress(word("x", 1, 2), t)).toBeCloseTo(progress, 9);
  });

  it("lights a word without length at once", () => {
    expect(wordProgress(word("x", 3, 3), 2.75)).toBe(1);
    expect(wordProgress(word("x", 3, 3), 2.7)).toBe(0);
  });

  it("moves an estimated word from amber at 0.4 to white at 1 through shades between", () => {
    expect(wordStyle(0, true)).toEqual({ color: "rgb(255, 200, 100)", opacity: 0.4 });
    expect(wordStyle(0.5, true)).toEqual({ color: "rgb(255, 228, 178)", opacity: 0.7 });
    expect(wordStyle(1, true)).toEqual({ color: "rgb(255, 255, 255)", opacity: 1 });
    expect(wordStyle(0.5, false)).toEqual({ color: "rgb(255, 255, 255)", opacity: 0.75 });
    expect(previewWordStyle(true)).toEqual({ color: "rgb(255, 200, 100)", opacity: 0.25 });
    expect(previewWordStyle(false)).toEqual({ color: "rgb(255, 255, 255)", opacity: 0.35 });
  });
});
