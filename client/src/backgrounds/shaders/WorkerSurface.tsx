// A user's program drawn full size by a worker into a canvas handed over to it, so that no draw,
// however long, holds the page: the song's clock, the lyrics and the keys go on. The page drives
// the frames (the clocks and the analyser's uniforms, as for every surface) and asks for the next
// one only when the last is drawn. A frame that took longer than the budget, or one not drawn
// within it and a margin, gives the surface up at once, as do a program that does not build and
// a lost context; the worker is ended with the surface. Where a canvas cannot be handed to a
// worker, or whose worker has no WebGL, the surface is drawn on the page, given up on its first
// slow frame.
import { useEffect, useRef, useState } from "react";
import { translate } from "@/i18n/core";
import type { AnalyserSource } from "@/records/backgrounds";
import { advanceFrame, floatUniformNames, newFloatUniforms, newFrameState, newWaveBytes, type FloatUniforms } from "./frameUpdate";
import { slowStreakMs } from "./piecedDraw";
import { frameBudgetSeconds } from "./programCount";
import { ShaderSurface } from "./ShaderSurface";
import type { SurfaceReport, SurfaceRequest } from "./surfaceWorker";

export interface WorkerSurfaceProps {
  /** The whole fragment program, drawn as given. */
  fragment: string;
  /** Milliseconds per pixel in the program's worst case, from its count; null when not known. */
  worstMsPerPixel: number | null;
  playing: boolean;
  analyser: AnalyserSource | null;
  onReady: () => void;
  onFailed: (message: string) => void;
  /** Sees the uniform values after each frame's update. */
  onFrame?: (uniforms: Readonly<FloatUniforms>) => void;
}

const canHandOver = () => typeof Worker !== "undefined" && typeof HTMLCanvasElement !== "undefined" && "transferControlToOffscreen" in HTMLCanvasElement.prototype;

export function WorkerSurface(props: WorkerSurfaceProps) {
  // A browser may hand a canvas to a worker and still have no WebGL there: the worker says so.
  const [onPage, setOnPage] = useState(() => !canHandOver());
  if (onPage) {
    return (
      <ShaderSurface
        shaderIndex={0}
        customFragment={props.fragment}
        playing={props.playing}
        analyser={props.analyser}
        onReady={props.onReady}
        onFailed={props.onFailed}
        onFrame={props.onFrame}
        banded={{ worstMsPerPixel: props.worstMsPerPixel }}
      />
    );
  }
  return <HandedOverSurface {...props} onUnavailable={() => setOnPage(true)} />;
}

function HandedOverSurface({ fragment, worstMsPerPixel, playing, analyser, onReady, onFailed, onFrame, onUnavailable }: WorkerSurfaceProps & { onUnavailable: () => void }) {
  const holder = useRef<HTMLDivElement | null>(null);
  const live = useRef({ playing, analyser, onReady, onFailed, onFrame, onUnavailable });
  live.current = { playing, analyser, onReady, onFailed, onFrame, onUnavailable };

  useEffect(() => {
    // A canvas handed over cannot be taken back: each program, and each mount, gets its own.
    const element = document.createElement("canvas");
    element.style.cssText = "display: block; width: 100%; height: 100%";
    element.dataset.testid = "worker-surface";
    holder.current!.appendChild(element);
    const worker = new Worker(new URL("./surfaceWorker.ts", import.meta.url), { type: "module" });
    const state = newFrameState();
    const uniforms = newFloatUniforms();
    const wave = newWaveBytes();
    const values = new Float32Array(floatUniformNames.length);
    let waveChanged = true;
    let sentAt: number | null = null;
    let last: number | null = null;
    let ready = false;
    let slowMs = 0;
    let over = false;
    let frame = 0;

    const giveUp = (message: string) => {
      if (over) return;
      over = true;
      cancelAnimationFrame(frame);
      worker.terminate();
      live.current.onFailed(message);
    };
    const size = () => ({ width: Math.max(1, element.clientWidth), height: Math.max(1, element.clientHeight) });

    const tick = (now: number) => {
      frame = requestAnimationFrame(tick);
      const dt = last === null ? 0 : (now - last) / 1000;
      last = now;
      const { playing: on, analyser: source, onFrame: watch } = live.current;
      if (advanceFrame(state, uniforms, wave, dt, on, source?.current ?? null)) waveChanged = true;
      watch?.(uniforms);
      if (sentAt !== null) {
        // A hidden page runs no frames: the time it was hidden is not the draw's.
        if (document.visibilityState === "visible" && performance.now() - sentAt + slowMs > slowStreakMs) giveUp(translate("playback.background.tooSlow"));
        return;
      }
      for (const [i, name] of floatUniformNames.entries()) values[i] = uniforms[name].value;
      const request: SurfaceRequest = { kind: "frame", ...size(), values, wave: waveChanged ? wave.slice() : null };
      waveChanged = false;
      sentAt = performance.now();
      worker.postMessage(request);
    };
    const restart = () => {
      if (sentAt !== null) sentAt = performance.now();
    };
    document.addEventListener("visibilitychange", restart);

    worker.onmessage = (event: MessageEvent<SurfaceReport>) => {
      if (over) return;
      const report = event.data;
      if (report.kind === "built") frame = requestAnimationFrame(tick);
      else if (report.kind === "failed") {
        console.error(`[background] The shader could not be built: ${report.message}`);
        giveUp(translate("playback.shader.compileError", { error: report.message }));
      } else if (report.kind === "unavailable") {
        over = true;
        worker.terminate();
        live.current.onUnavailable();
      } else if (report.kind === "lost") {
        console.error("[background] The drawing context was lost");
        giveUp(translate("playback.background.contextLost"));
      } else {
        slowMs = report.ms > frameBudgetSeconds * 1000 ? slowMs + report.ms : 0;
        if (slowMs > slowStreakMs) return giveUp(translate("playback.background.tooSlow"));
        sentAt = null;
        if (!ready) {
          ready = true;
          live.current.onReady();
        }
      }
    };
    worker.onerror = () => giveUp(translate("playback.background.contextLost"));
    const offscreen = element.transferControlToOffscreen();
    const start: SurfaceRequest = { kind: "start", canvas: offscreen, fragment, worstMsPerPixel, ...size() };
    worker.postMessage(start, [offscreen]);
    return () => {
      over = true;
      cancelAnimationFrame(frame);
      document.removeEventListener("visibilitychange", restart);
      worker.terminate();
      element.remove();
    };
  }, [fragment, worstMsPerPixel]);

  return <div ref={holder} className="background-surface" style={{ position: "absolute", inset: 0 }} data-testid="shader-surface" />;
}
