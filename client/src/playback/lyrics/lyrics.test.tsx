import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { LyricLine } from "../timeline/timeline";
import { playbackTransport, type PlaybackTransportActions, type PlaybackTransportState } from "../transport/PlaybackTransportProvider";
import { LyricsDisplay, lyricsLayout, type LyricsLayout } from "./LyricsDisplay";

function clock(start: number) {
  let t = start;
  const listeners = new Set<(t: number) => void>();
  const actions = {
    getCurrentTime: () => t,
    subscribe: (l: (t: number) => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  } as unknown as PlaybackTransportActions;
  return { actions, seek: (to: number) => act(() => { t = to; listeners.forEach((l) => l(to)); }) };
}

const paused = { isPlaying: false, paused: true } as PlaybackTransportState;
const layout: LyricsLayout = lyricsLayout(undefined);

function draw(lines: LyricLine[], at: number, look: LyricsLayout = layout) {
  const c = clock(at);
  const view = render(
    <playbackTransport.Provider state={paused} actions={c.actions}>
      <LyricsDisplay lines={lines} layout={look} />
    </playbackTransport.Provider>,
  );
  return { ...view, seek: c.seek };
}

const w = (word: string, start: number, end: number, extra: object = {}) => ({ word, start, end, ...extra });
const lines: LyricLine[] = [
  { text: "one two", start: 10, end: 12, words: [w("one", 10, 11), w("two", 11, 12, { estimated: true })] },
  { text: "three four", start: 13, end: 15, words: [w("three", 13, 14, { reading: "san" }), w("four", 14, 15)] },
];

const box = (container: HTMLElement, cls: string) => container.querySelector<HTMLElement>(`.${cls}`)!;

describe("lyrics display", () => {
  it("draws nothing without lines", () => {
    expect(draw([], 0).container.innerHTML).toBe("");
  });

  it("reads the layout settings with their limits", () => {
    expect(lyricsLayout({ lyrics_scale: 4, lyrics_vertical_position: "top", lyrics_horizontal_position: "left", lyrics_romanization_mode: "disabled" })).toEqual({ vertical: "top", horizontal: "left", scale: 2.5, romanization: "disabled" });
    expect(lyricsLayout({ lyrics_scale: "big" })).toEqual({ vertical: "bottom", horizontal: "center", scale: 1, romanization: "enabled" });
  });

  it("lights the current line by the clock, keeps the preview's static colours, and moves with a seek while paused", () => {
    const { container, seek } = draw(lines, 10.75);
    expect(box(container, "lyrics-current").style.visibility).toBe("visible");
    expect(box(container, "lyrics-next").style.visibility).toBe("visible");
    const current = container.querySelectorAll<HTMLElement>(".lyrics-current .lyrics-word");
    expect([current[0]!.style.opacity, current[1]!.style.opacity]).toEqual(["1", "0.4"]);
    expect(current[1]!.style.color).toBe("rgb(255, 200, 100)");
    const preview = container.querySelectorAll<HTMLElement>(".lyrics-next .lyrics-word");
    expect(preview[0]!.style.opacity).toBe("0.35");

    seek(13.5);
    expect(box(container, "lyrics-current").textContent).toContain("three");
    expect(container.querySelector(".lyrics-next")).toBeNull();
  });

  it("puts readings over every word of a line that has one, unless romanization is off", () => {
    const { container } = draw(lines, 13.5);
    const columns = container.querySelectorAll(".lyrics-current .lyrics-column");
    expect([...columns].map((c) => c.querySelector(".lyrics-reading")!.textContent)).toEqual(["san", "\u00a0"]);
    const off = draw(lines, 13.5, { ...layout, romanization: "disabled" });
    expect(off.container.querySelectorAll(".lyrics-reading")).toHaveLength(0);
    expect(box(off.container, "lyrics-current").textContent).toBe("three four");
  });

  it("draws the syllables of a word together and lights each at its own time", () => {
    const monkey: LyricLine[] = [{ text: "Code Monkey", start: 10, end: 13, words: [w("Code", 10, 11), w("Mon", 11, 12), w("key", 12, 13, { joined: true })] }];
    const { container } = draw(monkey, 11.75);
    expect(box(container, "lyrics-current").textContent).toBe("Code Monkey");
    const words = container.querySelectorAll<HTMLElement>(".lyrics-current .lyrics-word");
    expect([...words].map((e) => e.style.opacity)).toEqual(["1", "1", "0.5"]);
  });

  it("lights the other voice of a duet under the line still sung", () => {
    const duet: LyricLine[] = [
      { text: "first voice", start: 10, end: 14, words: [w("first", 10, 12), w("voice", 12, 14)] },
      { text: "second", start: 12, end: 16, words: [w("second", 12, 13)] },
    ];
    const { container } = draw(duet, 13.5);
    expect(box(container, "lyrics-current").textContent).toBe("first voice");
    expect(box(container, "lyrics-next").style.visibility).toBe("visible");
    expect(container.querySelector<HTMLElement>(".lyrics-next .lyrics-word")!.style.opacity).toBe("1");
  });

  it("draws a third voice's line in a row of its own under the other voice's while it is sung, lit by the clock", () => {
    const line = (text: string, start: number, end: number): LyricLine => ({ text, start, end, words: [w(text, start, end)] });
    const trio = [line("one", 0, 10), line("two", 1, 9), line("three", 4, 7), line("after", 12, 14)];
    const { container, seek } = draw(trio, 2);
    const rows = () =>
      [...container.querySelectorAll<HTMLElement>(".lyrics-current, .lyrics-next")]
        .filter((el) => el.style.visibility !== "hidden")
        .map((el) => el.querySelector(".lyrics-words")!.textContent);
    expect(rows()).toEqual(["one", "two"]);
    seek(5.5);
    expect(rows()).toEqual(["one", "two", "three"]);
    const third = container.querySelector<HTMLElement>(".lyrics-also .lyrics-word")!;
    expect(Number(third.style.opacity)).toBeGreaterThan(0.5); // being lit, not a preview
    seek(7.6);
    expect(rows()).toEqual(["one", "two"]);
  });

  it("follows a held note with the other voice's short lines inside it, frame by frame, without redrawing in a loop", () => {
    const line = (text: string, start: number, end: number): LyricLine => ({ text, start, end, words: [w(text, start, end)] });
    const duet = [line("held", 5, 12), line("short", 6, 7), line("inner", 9, 10), line("after", 13.5, 15)];
    const { container, seek } = draw(duet, 4.5);
    const onScreen = () =>
      ["lyrics-current", "lyrics-next"].map((cls) => {
        const el = container.querySelector<HTMLElement>(`.${cls}`);
        return el && el.style.visibility === "visible" ? el.querySelector(".lyrics-words")!.textContent : "-";
      });
    const seen = new Map<string, number>();
    for (let frame = 4.8 * 60; frame <= 16 * 60; frame++) {
      seek(frame / 60);
      const key = onScreen().join(" / ");
      if (!seen.has(key)) seen.set(key, Math.round(frame / 0.6) / 100);
    }
    expect([...seen.entries()]).toEqual([
      ["held / short", 4.8], // with its countdown
      ["held / inner", 7.5],
      ["held / after", 10.5],
      ["after / -", 13.35],
      ["- / -", 15.52],
    ]);
  });

  it("draws the next line in the very display frame whose time calls for it, lit for that time", () => {
    // The browser's display frames, called by hand outside React's act, as a browser calls them.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    try {
      const plain = [
        { text: "one two", start: 10, end: 12, words: [w("one", 10, 11), w("two", 11, 12)] },
        { text: "three four", start: 13, end: 15, words: [w("three", 13, 14), w("four", 14, 15)] },
      ];
      let t = 10.75;
      const actions = { getCurrentTime: () => t, subscribe: () => () => undefined } as unknown as PlaybackTransportActions;
      const playing = { isPlaying: true, paused: false } as PlaybackTransportState;
      const { container } = render(
        <playbackTransport.Provider state={playing} actions={actions}>
          <LyricsDisplay lines={plain} layout={layout} />
        </playbackTransport.Provider>,
      );
      const current = () => {
        const words = [...container.querySelectorAll<HTMLElement>(".lyrics-current .lyrics-word")];
        return words.map((word) => `${word.textContent} ${word.style.opacity}`);
      };
      expect(current()).toEqual(["one 1", "two 0.5"]);
      // A busy page's next frame comes when the song is well into the second line.
      t = 14.5;
      frames.shift()!(0);
      expect(current()).toEqual(["three 1", "four 0.875"]);
      expect(box(container, "lyrics-current").style.visibility).toBe("visible");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("shows the countdown badge before a line after a long gap", () => {
    const { container } = draw([{ text: "late", start: 10, end: 11, words: [w("late", 10, 11)] }], 7.5);
    const badge = box(container, "lyrics-countdown");
    expect([badge.style.visibility, badge.textContent]).toEqual(["visible", "3"]);
  });
});
