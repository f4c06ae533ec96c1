// The position with its seek buttons and slider. Notified positions are written straight into the
// elements, so thirty updates a second redraw nothing. The player screen and the phone share it.
import { ChevronFirst, ChevronLast, RotateCcw, RotateCw } from "lucide-react";
import { useEffect, useRef } from "react";
import { translate } from "@/i18n/core";
import { formatDuration } from "./format";
import type { Seconds } from "@/records/types";
import "./transportControls.css";

export interface LineJumps {
  availability(position: Seconds): { previous: boolean; next: boolean };
  seekBy(delta: -1 | 1): void;
}

export const clampTo = (value: number, duration: number) => Math.min(Math.max(0, duration), Math.max(0, value));

export function TransportControls({
  duration,
  subscribe,
  getCurrentTime,
  seek,
  lines,
}: {
  duration: Seconds;
  subscribe: (listener: (t: Seconds) => void) => () => void;
  getCurrentTime: () => Seconds;
  seek: (t: Seconds) => void;
  lines: LineJumps;
}) {
  const timeText = useRef<HTMLSpanElement | null>(null);
  const slider = useRef<HTMLInputElement | null>(null);
  const previous = useRef<HTMLButtonElement | null>(null);
  const next = useRef<HTMLButtonElement | null>(null);
  const dragging = useRef(false);
  const linesRef = useRef(lines);
  linesRef.current = lines;

  const writeTime = (t: Seconds) => {
    if (timeText.current) timeText.current.textContent = `${formatDuration(t)} / ${formatDuration(duration)}`;
  };

  useEffect(() => {
    const onPosition = (t: Seconds) => {
      const available = linesRef.current.availability(t);
      if (previous.current) previous.current.disabled = !available.previous;
      if (next.current) next.current.disabled = !available.next;
      if (dragging.current) return;
      const clamped = clampTo(t, duration);
      if (slider.current) slider.current.value = String(clamped);
      if (timeText.current) timeText.current.textContent = `${formatDuration(clamped)} / ${formatDuration(duration)}`;
    };
    onPosition(getCurrentTime());
    return subscribe(onPosition);
  }, [duration, getCurrentTime, subscribe]);

  const commit = () => {
    if (!dragging.current) return;
    dragging.current = false;
    seek(clampTo(Number(slider.current?.value ?? 0), duration));
  };
  const jump = (delta: number) => seek(clampTo(getCurrentTime() + delta, duration));
  const navKeys = new Set(["ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);
  const initial = lines.availability(getCurrentTime());

  return (
    <div className="transport-controls" role="group" aria-label={translate("playback.playbackTransportControls.playbackPosition")}>
      <div className="transport-row">
        <span className="transport-time" ref={timeText}>{`0:00 / ${formatDuration(duration)}`}</span>
        <button ref={previous} type="button" className="transport-button" aria-label={translate("playback.playbackTransportControls.previousLyricLine")} disabled={!initial.previous} onClick={() => lines.seekBy(-1)}>
          <ChevronFirst size={14} />
        </button>
        <button type="button" className="transport-button" aria-label={translate("playback.playbackTransportControls.jump1SecondBack")} onClick={() => jump(-1)}>
          <RotateCcw size={14} />
        </button>
        <button type="button" className="transport-button" aria-label={translate("playback.playbackTransportControls.jump1SecondForward")} onClick={() => jump(1)}>
          <RotateCw size={14} />
        </button>
        <button ref={next} type="button" className="transport-button" aria-label={translate("playback.playbackTransportControls.nextLyricLine")} disabled={!initial.next} onClick={() => lines.seekBy(1)}>
          <ChevronLast size={14} />
        </button>
      </div>
      <input
        ref={slider}
        type="range"
        className="transport-slider"
        min={0}
        max={Math.max(0, duration)}
        step={0.1}
        defaultValue={0}
        aria-label={translate("playback.playbackTransportControls.seekThroughTrack")}
        onInput={(event) => {
          dragging.current = true;
          writeTime(Number(event.currentTarget.value));
        }}
        onPointerUp={commit}
        onPointerCancel={commit}
        onKeyDown={(event) => {
          if (navKeys.has(event.key)) dragging.current = true;
        }}
        onKeyUp={(event) => {
          if (navKeys.has(event.key)) commit();
        }}
        onBlur={commit}
      />
    </div>
  );
}
