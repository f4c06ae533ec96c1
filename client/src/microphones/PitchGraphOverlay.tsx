// The small pitch graph over the singing screen: the reference line, each ready singer's line
// coloured by closeness, a playhead in the middle and note badges.
import { useEffect, useRef, useState } from "react";
import type { PitchGraphProps } from "@/records/playbackMic";
import { hzToMidi, noteName } from "./pitch";
import { blend, closenessColor, colors, freshNoteLabel, overlayLayout, playerRgb, rgba, updateNoteLabel, type NoteLabelState, type Rgb } from "./pitchGraph";
import type { PitchSnapshot } from "./scoring";

const windowSec = 3.3;
const badgeFont = "600 10px ui-sans-serif, system-ui, sans-serif";

function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

interface Singer {
  series: PitchSnapshot;
  color: Rgb;
}

function drawSinger(ctx: CanvasRenderingContext2D, singer: Singer, layout: ReturnType<typeof overlayLayout>, withReference: boolean) {
  const { series } = singer;
  const { x, y } = layout;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.lineWidth = layout.lineWidth;
  const track = series.referenceTrack;
  if (withReference && track && track.intervalSec > 0) {
    const from = Math.max(0, Math.floor((series.referenceTime - windowSec) / track.intervalSec));
    const to = Math.min(track.pitches.length, Math.ceil((series.referenceTime + windowSec) / track.intervalSec) + 1);
    ctx.strokeStyle = rgba(colors.reference, 0.55);
    let run: [number, number][] = [];
    const flush = () => {
      if (run.length >= 2) {
        ctx.beginPath();
        run.forEach(([px, py], i) => (i === 0 ? ctx.moveTo(px, py) : ctx.lineTo(px, py)));
        ctx.stroke();
      }
      run = [];
    };
    for (let k = from; k < to; k++) {
      const p = track.pitches[k];
      if (p === null || p === undefined) flush();
      else run.push([x(k * track.intervalSec - series.referenceTime), y(hzToMidi(p))]);
    }
    flush();
  }
  let first = series.times.findIndex((t) => t >= series.currentTime - windowSec);
  if (first < 0) first = 0;
  const n = series.times.length - first;
  let run: number[] = [];
  const flush = () => {
    if (run.length >= 2) {
      const x0 = x(series.times[run[0]!]! - series.currentTime);
      const x1 = x(series.times[run[run.length - 1]!]! - series.currentTime);
      const gradient = ctx.createLinearGradient(x0, 0, x1 === x0 ? x0 + 1 : x1, 0);
      run.forEach((i, k) => {
        const hasRef = series.refPitches[i] !== null;
        const similarity = series.similarities[i] ?? 0;
        const color = hasRef ? blend(singer.color, closenessColor(similarity), similarity) : singer.color;
        const weight = hasRef ? 0.35 + 0.65 * similarity : 0.55;
        const alpha = weight * (0.25 + (0.75 * (i - first)) / Math.max(1, n - 1));
        gradient.addColorStop(k / (run.length - 1), rgba(color, alpha));
      });
      ctx.strokeStyle = gradient;
      ctx.beginPath();
      run.forEach((i, k) => {
        const px = x(series.times[i]! - series.currentTime);
        const py = y(series.displaySemitones[i]!);
        if (k === 0) ctx.moveTo(px, py);
        else ctx.lineTo(px, py);
      });
      ctx.stroke();
    }
    run = [];
  };
  for (let i = first; i < series.times.length; i++) {
    if (series.displaySemitones[i] === null || series.displaySemitones[i] === undefined) flush();
    else run.push(i);
  }
  flush();
}

export function PitchGraphOverlay({ mic, edge, scale }: PitchGraphProps) {
  const series = mic.series;
  const canvas = useRef<HTMLCanvasElement>(null);
  const labels = useRef(new Map<string, NoteLabelState>());
  const size = useWindowSize();
  const singers: Singer[] = mic.multiplayer
    ? mic.players.filter((p) => p.micReady && p.series).map((p) => ({ series: p.series as PitchSnapshot, color: playerRgb[p.color] ?? colors.defaultSinger }))
    : mic.players[0]?.micReady && series
      ? [{ series: series as PitchSnapshot, color: colors.defaultSinger }]
      : [];
  const visible = singers.length > 0;
  const layout = overlayLayout(size.width, size.height, scale);

  useEffect(() => {
    const element = canvas.current;
    if (!element || !visible) return;
    const ratio = window.devicePixelRatio || 1;
    element.width = Math.floor(layout.width * ratio);
    element.height = Math.floor(layout.height * ratio);
    const ctx = element.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, layout.width, layout.height);
    singers.forEach((singer, i) => drawSinger(ctx, singer, layout, i === 0));
    ctx.strokeStyle = "rgba(255,255,255,0.72)";
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(layout.width / 2, layout.paddingY / 2);
    ctx.lineTo(layout.width / 2, layout.height - layout.paddingY / 2);
    ctx.stroke();

    // Badges: the reference note, then each singer's, green where a singer is on it.
    const time = singers[0]!.series.currentTime;
    const label = (key: string, pitch: number | null) => {
      let state = labels.current.get(key);
      if (!state) labels.current.set(key, (state = freshNoteLabel()));
      return updateNoteLabel(state, pitch, time);
    };
    const refNote = label("reference", singers[0]!.series.refPitches.at(-1) ?? null);
    const singerNotes = singers.map((s, i) => ({ note: label(`singer-${i}`, s.series.userPitches.at(-1) ?? null), color: s.color }));
    const badges: { text: string; color: Rgb }[] = [];
    if (singers.length === 1 && refNote !== null && singerNotes[0]!.note === refNote) {
      badges.push({ text: noteName(refNote), color: colors.green });
    } else {
      if (refNote !== null) badges.push({ text: noteName(refNote), color: colors.reference });
      for (const s of singerNotes) {
        if (s.note !== null) badges.push({ text: noteName(s.note), color: s.note === refNote ? colors.green : s.color });
      }
    }
    ctx.font = badgeFont;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    badges.forEach((b, j) => {
      const bx = 6 + 27 * j;
      ctx.fillStyle = "rgba(0,0,0,0.78)";
      ctx.beginPath();
      ctx.roundRect(bx, 5, 23, 16, 4);
      ctx.fill();
      ctx.fillStyle = rgba(b.color, 1);
      ctx.fillText(b.text, bx + 11.5, 13);
    });
  });

  if (!visible) return null;
  return (
    <canvas
      ref={canvas}
      className="pitch-graph-overlay"
      aria-hidden
      style={{
        position: "absolute",
        left: "50%",
        transform: "translateX(-50%)",
        [edge]: "1rem",
        width: `${layout.width}px`,
        height: `${layout.height}px`,
        background: "rgba(0,0,0,0.35)",
        borderRadius: "6px",
        pointerEvents: "none",
        zIndex: 5,
      }}
    />
  );
}
