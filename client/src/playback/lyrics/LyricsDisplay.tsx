// The current lyrics line over the background and, below it, the other voice's line of a duet or
// the preview of the next one, and a row for each further voice singing at the same time. The
// element tree is drawn again only when these lines change; between changes every frame writes
// the visibility, the countdown and two style values per word straight into the elements, so the
// colours follow the audio clock at the display's frame rate.
import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { flushSync } from "react-dom";
import type { Seconds } from "@/records/types";
import { lyricsScreen, previewWordStyle, wordProgress, wordStyle, type LyricLine, type TimedWord } from "../timeline/timeline";
import { usePlaybackTransportActions, usePlaybackTransportState } from "../transport/PlaybackTransportProvider";

export type VerticalPosition = "bottom" | "center" | "top";
export type HorizontalPosition = "left" | "center" | "right";

export interface LyricsLayout {
  vertical: VerticalPosition;
  horizontal: HorizontalPosition;
  scale: number;
  romanization: "enabled" | "disabled";
}

/** A scale setting as drawn: 0.5..2.5, 1 when absent or not a number. */
export function clampScale(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(2.5, Math.max(0.5, value)) : 1;
}

export function lyricsLayout(config: Record<string, unknown> | undefined): LyricsLayout {
  const v = config?.lyrics_vertical_position;
  const h = config?.lyrics_horizontal_position;
  return {
    vertical: v === "center" || v === "top" ? v : "bottom",
    horizontal: h === "left" || h === "right" ? h : "center",
    scale: clampScale(config?.lyrics_scale),
    romanization: config?.lyrics_romanization_mode === "disabled" ? "disabled" : "enabled",
  };
}

const wordKey = (w: TimedWord) => `${w.start}|${w.end}|${w.word}`;
const hasReadings = (line: LyricLine | undefined, romanization: LyricsLayout["romanization"]) =>
  romanization !== "disabled" && line !== undefined && line.words.some((w) => typeof w.reading === "string" && w.reading !== "");

function Words({ line, romanization, preview, refs }: { line: LyricLine; romanization: LyricsLayout["romanization"]; preview: boolean; refs?: (HTMLSpanElement | null)[] }) {
  const withReadings = hasReadings(line, romanization);
  return (
    <span className={withReadings ? "lyrics-words with-readings" : "lyrics-words"}>
      {line.words.map((w, index) => {
        const style = preview ? previewWordStyle(w.estimated === true) : wordStyle(0, w.estimated === true);
        const span = (
          <span
            className="lyrics-word"
            data-word={index}
            ref={refs ? (el) => void (refs[index] = el) : undefined}
            style={{ color: style.color, opacity: style.opacity }}
          >
            {w.word}
          </span>
        );
        if (!withReadings) {
          return (
            <Fragment key={wordKey(w)}>
              {span}
              {index < line.words.length - 1 && line.words[index + 1]!.joined !== true ? " " : null}
            </Fragment>
          );
        }
        return (
          <span key={wordKey(w)} className={w.joined === true ? "lyrics-column joined" : "lyrics-column"}>
            <span className="lyrics-reading">{w.reading ? w.reading : "\u00a0"}</span>
            {span}
          </span>
        );
      })}
    </span>
  );
}

interface Shown {
  current: number;
  next: number;
  also: readonly number[];
}

const sameLines = (a: Shown, b: Shown) =>
  a.current === b.current && a.next === b.next && a.also.length === b.also.length && a.also.every((i, k) => b.also[k] === i);
const shownOf = (view: Shown): Shown => ({ current: view.current, next: view.next, also: view.also });

export function LyricsDisplay({ lines, layout }: { lines: LyricLine[]; layout: LyricsLayout }) {
  const { isPlaying, paused } = usePlaybackTransportState();
  const { subscribe, getCurrentTime } = usePlaybackTransportActions();
  const [shown, setShown] = useState<Shown>(() => {
    return shownOf(lyricsScreen(lines, getCurrentTime()));
  });
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const applied = useRef<Shown | null>(null);
  const currentBox = useRef<HTMLDivElement | null>(null);
  const nextBox = useRef<HTMLDivElement | null>(null);
  const badge = useRef<HTMLSpanElement | null>(null);
  const wordEls = useRef<(HTMLSpanElement | null)[]>([]);
  const nextWordEls = useRef<(HTMLSpanElement | null)[]>([]);
  const alsoWordEls = useRef(new Map<number, (HTMLSpanElement | null)[]>());

  const update = useCallback(
    (t: Seconds, inFrame = false) => {
      if (lines.length === 0) return;
      const view = lyricsScreen(lines, t);
      // Other lines are drawn first; the update runs again once they are (the layout effect
      // below). In a display frame they are drawn at once, so that the frame drawn for a time
      // shows that time's lines, not the ones before them: when the page gets its frames late
      // (a busy machine) or the song jumps, the old line would otherwise stay up a frame more.
      if (!sameLines(view, shownRef.current)) {
        if (inFrame) flushSync(() => setShown(shownOf(view)));
        else setShown(shownOf(view));
        return;
      }
      const show = (el: HTMLElement | null, on: boolean) => {
        if (el) el.style.visibility = on ? "visible" : "hidden";
      };
      show(currentBox.current, view.showCurrent);
      show(nextBox.current, view.showNext);
      if (badge.current) {
        show(badge.current, view.showCountdown);
        if (view.showCountdown) badge.current.textContent = String(Math.ceil(view.timeUntil));
      }
      const lit = view.isActive || view.bridgeShortGap;
      const paint = (el: HTMLSpanElement | null | undefined, style: { color: string; opacity: number }) => {
        if (!el) return;
        el.style.color = style.color;
        el.style.opacity = String(style.opacity);
      };
      view.segment?.words.forEach((w, k) => paint(wordEls.current[k], wordStyle(lit ? wordProgress(w, t) : 0, w.estimated === true)));
      // A lower line that is already being sung (the other voice of a duet) lights like the current.
      const next = lines[view.next];
      if (view.showNext && next) {
        next.words.forEach((w, k) =>
          paint(nextWordEls.current[k], view.nextBegun ? wordStyle(wordProgress(w, t), w.estimated === true) : previewWordStyle(w.estimated === true)),
        );
      }
      for (const i of view.also) {
        const els = alsoWordEls.current.get(i);
        lines[i]?.words.forEach((w, k) => paint(els?.[k], wordStyle(wordProgress(w, t), w.estimated === true)));
      }
      applied.current = shownOf(view);
    },
    [lines],
  );

  // Newly drawn lines that are not the applied ones are brought up to date at once.
  useLayoutEffect(() => {
    wordEls.current.length = lines[shown.current]?.words.length ?? 0;
    nextWordEls.current.length = lines[shown.next]?.words.length ?? 0;
    for (const i of alsoWordEls.current.keys()) if (!shown.also.includes(i)) alsoWordEls.current.delete(i);
    if (!applied.current || !sameLines(applied.current, shown)) update(getCurrentTime());
  }, [getCurrentTime, lines, shown, update]);

  useEffect(() => {
    update(getCurrentTime());
    if (isPlaying && !paused) {
      let frame = requestAnimationFrame(function tick() {
        update(getCurrentTime(), true);
        frame = requestAnimationFrame(tick);
      });
      return () => cancelAnimationFrame(frame);
    }
    return subscribe(update);
  }, [getCurrentTime, isPlaying, lines, paused, subscribe, update]);

  if (lines.length === 0) return null;
  const current = lines[shown.current];
  const next = lines[shown.next];
  const style = { "--lyrics-scale": layout.scale } as CSSProperties;
  return (
    <div className={`lyrics-area v-${layout.vertical} h-${layout.horizontal}`} style={style} data-testid="lyrics">
      <div className="lyrics-stack">
        {current ? (
          <div className="lyrics-current" ref={currentBox} style={{ visibility: "hidden" }} data-line={shown.current}>
            <span className="lyrics-countdown" ref={badge} style={{ visibility: "hidden" }} aria-hidden />
            <Words key={shown.current} line={current} romanization={layout.romanization} preview={false} refs={wordEls.current} />
          </div>
        ) : null}
        {next ? (
          <div className="lyrics-next" ref={nextBox} style={{ visibility: "hidden" }} data-line={shown.next}>
            <Words key={shown.next} line={next} romanization={layout.romanization} preview refs={nextWordEls.current} />
          </div>
        ) : null}
        {shown.also.map((i) => {
          const line = lines[i];
          if (!line) return null;
          let refs = alsoWordEls.current.get(i);
          if (!refs) alsoWordEls.current.set(i, (refs = []));
          return (
            <div key={i} className="lyrics-next lyrics-also" data-line={i}>
              <Words line={line} romanization={layout.romanization} preview={false} refs={refs} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
