// The full-screen note lane of the "pitch-guide" theme: the reference melody as note bars on a
// semitone grid, with the singers' lines across it. The background layer mounts it over that
// theme's shader.
import { useEffect, useMemo, useRef, useState } from "react";
import type { PlaybackMicState } from "@/records/playbackMic";
import { noteName } from "./pitch";
import { buildGuideNotes, colors, playerRgb, rgba, type GuideModel, type Rgb } from "./pitchGraph";
import type { PitchSnapshot } from "./scoring";

const windowSec = 3.5;
const font = (px: number) => `600 ${px}px ui-sans-serif, system-ui, sans-serif`;

function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

function sizeCanvas(canvas: HTMLCanvasElement, width: number, height: number): CanvasRenderingContext2D | null {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.floor(width * ratio);
  canvas.height = Math.floor(height * ratio);
  const ctx = canvas.getContext("2d");
  ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

function laneGeometry(model: GuideModel, width: number, height: number) {
  const top = 0.18 * height;
  const bottom = 0.82 * height;
  const span = Math.max(1, model.highestSemitone - model.lowestSemitone);
  return {
    top,
    bottom,
    x: (dt: number) => width / 2 + (dt / windowSec) * (width / 2),
    y: (note: number) => bottom - ((note - model.lowestSemitone) / span) * (bottom - top),
    barHeight: Math.max(7, (0.62 * (bottom - top)) / span),
  };
}

/**
 * What the lane's latest frame shows, on the canvas for tests that look at the screen:
 * `data-note-bars`, the number of note bars drawn, and `data-sung-note`, the start in seconds of
 * the bar at the playhead (absent between notes). Written only when it changes.
 */
function describeFrame(canvas: HTMLCanvasElement | null, bars: number, sung: number | null) {
  if (!canvas) return;
  const count = String(bars);
  if (canvas.dataset.noteBars !== count) canvas.dataset.noteBars = count;
  const start = sung === null ? undefined : sung.toFixed(3);
  if (canvas.dataset.sungNote !== start) {
    if (start === undefined) delete canvas.dataset.sungNote;
    else canvas.dataset.sungNote = start;
  }
}

export function PitchGuideLane({ mic, isPlaying }: { mic: PlaybackMicState; isPlaying: boolean }) {
  const { width, height } = useWindowSize();
  const grid = useRef<HTMLCanvasElement>(null);
  const lane = useRef<HTMLCanvasElement>(null);
  const primary = (mic.series as PitchSnapshot | null) ?? null;
  const track = primary?.referenceTrack ?? null;
  const model = useMemo(() => buildGuideNotes(track), [track]);
  // Several singers: a line each for those whose microphone is ready; otherwise the primary
  // series in the single singer's colour.
  const ready = mic.multiplayer ? mic.players.filter((p) => p.micReady && p.series) : [];
  const singers: { series: PitchSnapshot; color: Rgb }[] =
    ready.length > 0
      ? ready.map((p) => ({ series: p.series as PitchSnapshot, color: playerRgb[p.color] ?? playerRgb.rose ?? colors.defaultSinger }))
      : primary
        ? [{ series: primary, color: colors.defaultSinger }]
        : [];
  const latest = useRef({ primary, singers, arrived: performance.now() });
  latest.current = { primary, singers, arrived: performance.now() };

  useEffect(() => {
    const ctx = grid.current ? sizeCanvas(grid.current, width, height) : null;
    if (!ctx) return;
    const g = laneGeometry(model, width, height);
    ctx.lineWidth = 1;
    for (let note = model.lowestSemitone; note <= model.highestSemitone; note++) {
      const y = g.y(note);
      const isC = note % 12 === 0;
      ctx.strokeStyle = isC ? "rgba(190,215,255,0.2)" : "rgba(190,215,255,0.045)";
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(width, y);
      ctx.stroke();
      if (isC) {
        ctx.font = font(12);
        ctx.textAlign = "left";
        ctx.textBaseline = "bottom";
        ctx.fillStyle = "rgba(220,232,255,0.58)";
        ctx.fillText(`C${Math.floor(note / 12) - 1}`, 10, y - 4);
      }
    }
  }, [model, width, height]);

  useEffect(() => {
    const ctx = lane.current ? sizeCanvas(lane.current, width, height) : null;
    if (!ctx) return;
    const g = laneGeometry(model, width, height);
    let frame = 0;
    const draw = () => {
      const { primary: head, singers: now, arrived } = latest.current;
      const advance = isPlaying ? (performance.now() - arrived) / 1000 : 0;
      ctx.clearRect(0, 0, width, height);
      const t = (head?.referenceTime ?? 0) + advance;
      const a = g.barHeight;
      let bars = 0;
      let sung: number | null = null;
      for (const note of model.notes) {
        if (note.end < t - windowSec || note.start > t + windowSec) continue;
        const x0 = g.x(note.start - t);
        const w = Math.max(3, g.x(note.end - t) - x0);
        const current = note.start <= t && t <= note.end;
        bars += 1;
        if (current) sung = note.start;
        ctx.beginPath();
        ctx.roundRect(x0, g.y(note.semitone) - a / 2, w, a, a / 2);
        ctx.fillStyle = rgba(colors.laneNote, current ? 0.42 : 0.22);
        ctx.fill();
        ctx.lineWidth = current ? 2.5 : 1.5;
        ctx.strokeStyle = rgba(colors.laneNote, current ? 1 : 0.72);
        ctx.stroke();
        if (w > 34) {
          const px = Math.min(10, Math.max(6, Math.round(a - ctx.lineWidth - 2)));
          ctx.font = font(px);
          ctx.fillStyle = "rgba(235,243,255,0.75)";
          ctx.textBaseline = "middle";
          ctx.fillText(noteName(((note.semitone % 12) + 12) % 12), x0 + 7, g.y(note.semitone));
        }
      }
      ctx.lineWidth = Math.max(4, height / 180);
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      for (const singer of now) {
        const s = singer.series;
        const current = s.currentTime + advance;
        for (let i = 1; i < s.times.length; i++) {
          const p0 = s.displaySemitones[i - 1];
          const p1 = s.displaySemitones[i];
          if (p0 === null || p1 === null || p0 === undefined || p1 === undefined || s.times[i - 1]! < current - windowSec) continue;
          ctx.strokeStyle = rgba((s.similarities[i] ?? 0) >= 0.85 ? colors.green : singer.color, 0.92);
          ctx.beginPath();
          ctx.moveTo(g.x(s.times[i - 1]! - current), g.y(p0));
          ctx.lineTo(g.x(s.times[i]! - current), g.y(p1));
          ctx.stroke();
        }
      }
      const gradient = ctx.createLinearGradient(0, g.top - 18, 0, g.bottom + 18);
      gradient.addColorStop(0, "rgba(255,255,255,0)");
      gradient.addColorStop(0.12, "rgba(255,255,255,0.92)");
      gradient.addColorStop(0.88, "rgba(255,255,255,0.92)");
      gradient.addColorStop(1, "rgba(255,255,255,0)");
      ctx.strokeStyle = gradient;
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.moveTo(width / 2, g.top - 18);
      ctx.lineTo(width / 2, g.bottom + 18);
      ctx.stroke();
      describeFrame(lane.current, bars, sung);
      if (isPlaying) frame = requestAnimationFrame(draw);
    };
    draw();
    return () => cancelAnimationFrame(frame);
  });

  const style = { position: "absolute", inset: 0, width: "100%", height: "100%", pointerEvents: "none" } as const;
  return (
    <div className="pitch-guide-lane" aria-hidden style={style}>
      <canvas ref={grid} style={style} />
      <canvas ref={lane} style={style} />
    </div>
  );
}
