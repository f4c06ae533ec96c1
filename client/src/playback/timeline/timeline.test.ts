import { describe, expect, it } from "vitest";
import {
  buildLines,
  countdownSeconds,
  currentLineIndex,
  introSkipOffered,
  introSkipTarget,
  lineNavigation,
  lyricsScreen,
  nextLineStart,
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

  // Notes listed out of the order they are sung: the text lists them as written, joined directly.
  it.each([
    ["the first listed sung in the middle", "derfulWon", [["der", 1], ["ful", 2], ["Won", 0]], "Wonderful"],
    ["the first and the last listed", "loHel world", [["lo", 1], ["Hel", 0], ["world", 2]], "Hello world"],
    ["two notes", "derWon", [["der", 1], ["Won", 0]], "Wonder"],
  ] as const)("joins the syllables of a line whose notes are listed out of order: %s", (_, text, parts, shown) => {
    const [only] = buildLines({
      source: "usdx",
      segments: [{ text, start: parts[0][1], end: parts[0][1] + 1, words: parts.map(([p, at]) => word(p, at, at + 1)) }],
    });
    expect(wordsText(only!.words)).toBe(shown);
    expect(only!.text).toBe(shown);
    expect(only!.words[0]!.joined).not.toBe(true);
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
    expect(currentLineIndex(lines, t)).toBe(index);
    const view = lyricsScreen(lines, t);
    expect([view.current, view.showCurrent, view.showNext, view.showCountdown]).toEqual([index, current, next, countdown]);
  });

  it("counts the long gap down in whole seconds, and nothing before the first line", () => {
    const seen = [16.6, 17.1, 18.1, 19.1, 20.1, 20.9].map((t) => countdownSeconds(lines, t));
    expect(seen).toEqual([5, 4, 3, 2, 1, 1]);
    expect(countdownSeconds(lines, 5)).toBeNull();
    expect(countdownSeconds(lines, 13)).toBeNull(); // after a short gap
    expect(countdownSeconds(lines, 21.5)).toBeNull();
    expect(countdownSeconds([], 1)).toBeNull();
  });

  it("keeps a line current while it is sung when the next one starts during it, as a duet's other voice does", () => {
    const overlapping = [line(0, 5), line(4, 8)];
    expect(lyricsScreen(overlapping, 3.86)).toMatchObject({ current: 0, next: 1, showNext: true, nextBegun: true });
    expect(currentLineIndex(overlapping, 4.99)).toBe(0);
    expect(lyricsScreen(overlapping, 5)).toMatchObject({ current: 1, showCurrent: true });
  });

  it("answers a seek backwards as a first look would", () => {
    expect(currentLineIndex(lines, 22)).toBe(2);
    expect(currentLineIndex(lines, 11)).toBe(0);
    expect(currentLineIndex([], 5)).toBe(0);
    expect(lyricsScreen([], 5)).toMatchObject({ segment: undefined, next: -1, showCurrent: false, showNext: false });
  });
});

describe("duets stepped at 60 frames a second", () => {
  const held = (inner: [number, number][], after: number) => [line(0, 10, "held"), ...inner.map(([s, e]) => line(s, e, `inner ${s}`)), line(after, after + 2, "after")];
  const shapes: [string, LyricLine[]][] = [];
  for (const gap of [0.2, 0.5, 1, 2, 3.5, 5]) {
    shapes.push([`one line inside a held note, the next ${gap} s after it`, held([[2, 4]], 10 + gap)]);
    shapes.push([`one line ending 0.4 s before the held note, the next ${gap} s after`, held([[6, 9.6]], 10 + gap)]);
    shapes.push([`two lines inside a held note ${gap} s apart`, held([[1, 3], [3 + gap, Math.min(9.5, 5 + gap)]], 12)]);
    shapes.push([`the other voice sings on past the held note, the next ${gap} s later`, [line(0, 5, "first"), line(4, 8, "second"), line(8 + gap, 10 + gap, "third")]]);
  }
  // The other voice's line starting 3.5 s or more after the short line inside the held note ends.
  shapes.push(["a short line, a pause of 3.5 s, a second short line, inside a held note", held([[2, 4], [7.5, 9]], 12)]);
  shapes.push(["lines that start together", [line(0, 2, "before"), line(3, 8, "long"), line(3, 5, "short"), line(9, 11, "after")]]);
  const both = buildLines({
    source: "usdx",
    segments: [
      { text: "one", start: 0, end: 4, words: [word("one", 0, 4)] },
      { text: "both", start: 9, end: 12, words: [word("both", 9, 12)] },
      { text: "two", start: 5, end: 8, words: [word("two", 5, 8)] },
      { text: "both", start: 9, end: 12, words: [word("both", 9, 12)] },
    ],
  });
  shapes.push(["a line both voices sing", both]);
  // Three voices and more, as an UltraStar text with P1, P2 and P3 gives them (one line each).
  const voices = (...sung: [number, number][]) => buildLines({ source: "usdx", segments: sung.map(([s, e], i) => ({ text: `P${i + 1}`, start: s, end: e, words: [word(`P${i + 1}`, s, e)] })) });
  shapes.push(["a third voice's line inside two others", [...voices([0, 10], [1, 9], [4, 7]), line(12, 14, "after")]]);
  shapes.push(["three voices, each starting before the one before ends", [...voices([0, 6], [2, 8], [4, 10]), line(12, 14, "after")]]);
  shapes.push(["four voices at once", [...voices([0, 10], [1, 9], [2, 8], [3, 7]), line(11, 13, "after")]]);
  shapes.push(["a third voice across the other voice's two lines inside a held note", [...voices([0, 10], [1, 3], [2, 8]), line(4, 6, "P2 again"), line(12, 14, "after")]]);
  shapes.push(["three voices starting together", [...voices([2, 8], [2, 6], [2, 4]), line(9, 11, "after")]]);
  // A line whose notes the file lists out of order, sung over another voice's line.
  const unordered = buildLines({
    source: "usdx",
    segments: [
      { text: "c a b", start: 6, end: 4, words: [word("c", 6, 6.5), word("a", 1, 1.5), word("b", 3, 4)] },
      { text: "other", start: 2, end: 5, words: [word("other", 2, 5)] },
    ],
  });
  shapes.push(["a line whose notes are listed out of order, over another voice", [...unordered, line(8, 9, "after")]]);

  it.each(shapes)("%s", (_, unsorted) => {
    const lines = [...unsorted].sort((a, b) => a.start - b.start || b.end - a.end);
    const end = Math.max(...lines.map((l) => l.end)) + 6;
    const faults: string[] = [];
    const shown = lines.map(() => ({ first: Infinity, last: -Infinity, frames: 0 }));
    let before: { current: number; next: number; nextStart: number } | null = null;
    for (let frame = -60; frame / 60 < end; frame++) {
      const t = frame / 60;
      const view = lyricsScreen(lines, t);
      const visible = new Set<number>();
      if (view.showCurrent) visible.add(view.current);
      if (view.showNext) visible.add(view.next);
      for (const i of view.also) visible.add(i);
      for (const i of visible) {
        const s = shown[i]!;
        s.first = Math.min(s.first, frame);
        s.last = frame;
        s.frames += 1;
      }
      lines.forEach((l, i) => {
        if (t >= l.start && t < l.end && !visible.has(i)) faults.push(`line ${i} is sung but not shown at ${t.toFixed(3)}`);
      });
      const nextStart = nextLineStart(lines, t) ?? Infinity;
      if (nextStart <= t) faults.push(`the next line at ${t.toFixed(3)} does not lie ahead`);
      if (before) {
        // Neither place goes back to a line it has left, and the next line never moves back.
        if (view.current < before.current) faults.push(`the upper place goes back at ${t.toFixed(3)}`);
        if (view.next >= 0 && view.next < before.next) faults.push(`the lower place goes back at ${t.toFixed(3)}`);
        if (nextStart < before.nextStart) faults.push(`the next line moves back at ${t.toFixed(3)}`);
      }
      before = { current: view.current, next: view.next, nextStart };
    }
    // A line shows for one stretch and is gone for good once it has left.
    shown.forEach((s, i) => {
      if (s.frames > 0 && s.last - s.first + 1 !== s.frames) faults.push(`line ${i} leaves the screen and comes back`);
    });
    expect(faults.slice(0, 5)).toEqual([]);
  });

  it("shows the other voice's inner lines under the held note, and what follows once they are over", () => {
    const lines = held([[2, 4], [7.5, 9]], 12);
    const at = (t: number) => {
      const view = lyricsScreen(lines, t);
      return [view.segment?.text, view.showNext ? lines[view.next]!.text : null];
    };
    expect(at(3)).toEqual(["held", "inner 2"]);
    expect(at(4.6)).toEqual(["held", "inner 7.5"]); // previewed in the pause
    expect(at(8)).toEqual(["held", "inner 7.5"]);
    expect(at(9.6)).toEqual(["held", "after"]);
    expect(at(12.5)).toEqual(["after", null]);
  });

  it("gives a third voice's line a row of its own under the other voice's line while it is sung", () => {
    const lines = [...voices([0, 10], [1, 9], [4, 7]), line(12, 14, "after")];
    const at = (t: number) => {
      const view = lyricsScreen(lines, t);
      return [view.segment?.text, view.showNext ? lines[view.next]!.text : null, view.also.map((i) => lines[i]!.text)];
    };
    expect(at(2)).toEqual(["P1", "P2", []]);
    expect(at(3.9)).toEqual(["P1", "P2", ["P3"]]); // from its lead-in
    expect(at(6.9)).toEqual(["P1", "P2", ["P3"]]);
    expect(at(7.6)).toEqual(["P1", "P2", []]); // gone once it is over
    expect(at(9.5)).toEqual(["P1", "after", []]);
    // The next-line jump still stops at the third voice's line.
    expect(nextLineStart(lines, 2)).toBe(4);
    // A voice's next line right after its last takes no row of its own through its lead-in.
    const sequence = [line(0, 10, "held"), line(1, 5, "first"), line(5.05, 8, "second")];
    expect(lyricsScreen(sequence, 4.95).also).toEqual([]);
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

  it("jumps to the line before the current one or to the next line that starts, and has no jump past the ends", () => {
    const lines = [line(10, 12), line(14, 16), line(21, 23)];
    const middle = lineNavigation(lines, 15);
    expect([middle.previous, middle.next, middle.target(-1), middle.target(1)]).toEqual([true, true, 10, 21]);
    const first = lineNavigation(lines, 0);
    expect([first.previous, first.next, first.target(1)]).toEqual([false, true, 10]);
    const last = lineNavigation(lines, 22);
    expect([last.previous, last.next, last.target(1)]).toEqual([true, false, null]);
    const none = lineNavigation([], 3);
    expect([none.index, none.previous, none.next, none.target(1)]).toEqual([-1, false, false, null]);
  });

  it("goes on past two voices that start a line together, also when a seek lands a hair early", () => {
    const lines = [line(44, 47.5), line(48, 49.5), line(50, 52.5), line(53, 53.9), line(54.5, 58), line(54.5, 56), line(60, 62)];
    const visited = [44];
    for (let k = 0; k < 6; k++) {
      const target = lineNavigation(lines, visited.at(-1)! - 1e-9).target(1);
      if (target === null) break;
      visited.push(target);
    }
    expect(visited).toEqual([44, 48, 50, 53, 54.5, 60]);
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
