// The shader backgrounds as the singing screen draws them, one at a time, for the end-to-end
// suite (shaders.mjs) and the frame benchmark: the real programs, surfaces, analyser (fed by the
// browser's microphone capture) and background layer with its plasma fallback. "surface" draws a
// user's program in a layer as a checked one is drawn, but without its check first, as a shader
// that fails only while drawing.
import { useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { Toaster } from "sonner";
import { useReactiveAnalyser } from "@/backgrounds/analyser/useReactiveAnalyser";
import { CustomBackgroundView } from "@/backgrounds/custom/CustomBackgroundView";
import type { FloatUniforms } from "@/backgrounds/shaders/frameUpdate";
import { checkShader, testShader } from "@/backgrounds/shaders/shaderCheck";
import { countReference, deviceSpeed, measureDeviceSpeed, type Reference } from "@/backgrounds/shaders/deviceSpeed";
import { countOffPage } from "@/backgrounds/shaders/countOffPage";
import { countProgram, worstFrameMs } from "@/backgrounds/shaders/programCount";
import { assembleFragmentProgram, builtInBody } from "@/backgrounds/shaders/programs";
import { ShaderSurface } from "@/backgrounds/shaders/ShaderSurface";
import { quickestDraw, timedDrawing, twoAgree } from "@/backgrounds/shaders/timedDraw";
import { WorkerSurface } from "@/backgrounds/shaders/WorkerSurface";
import { addMicSampleListener, createBrowserMicTransport } from "@/microphones/micTransport";
import { BackgroundLifecycleProvider, useBackgroundLifecycle } from "@/playback/theme/BackgroundLifecycle";
import type { AnalyserSource, BackgroundEnvironment } from "@/records/backgrounds";

type Shown =
  | { kind: "shader"; index: number; mic: boolean; playing: boolean }
  | { kind: "custom"; url: string; timeoutMs: number }
  | { kind: "surface"; program: string }
  | { kind: "none" };

interface Probe {
  ready: string | null;
  frames: number;
  uniforms: Record<string, number>;
}

declare global {
  interface Window {
    show: (shown: Shown) => void;
    probe: Probe;
    compile: (index: number) => Promise<string | null>;
    compileText: (text: string) => Promise<string | null>;
    compileTimed: (text: string) => Promise<{ result: string | null; ms: number }>;
    resetStall: () => void;
    longestStall: () => number;
    analysis: () => unknown;
    programCount: (text: string) => unknown;
    builtInBody: (index: number) => string;
    deviceSpeed: (fresh?: boolean) => Promise<unknown>;
    timeFrame: (text: string, width: number, height: number, uniforms?: Record<string, number>) => number;
    quickestFrame: (text: string, width: number, height: number) => Promise<number>;
  }
}

const probe: Probe = { ready: null, frames: 0, uniforms: {} };
window.probe = probe;
// The built-in programs are checked as a user's are, but for a single pixel: how long their
// frames take is not held to a user's budget.
window.compile = async (index) => {
  const check = await checkShader(builtInBody(index), { width: 1, height: 1 });
  return "failure" in check ? check.failure : null;
};
window.compileText = (text) => testShader(text);
window.compileTimed = async (text) => {
  const start = performance.now();
  const result = await testShader(text);
  return { result, ms: performance.now() - start };
};

// The count of a user's program, this device's speed (kept, or measured afresh), and how long a
// program's frame takes to draw at a size, for the benchmark that sets and checks the bound.
window.builtInBody = builtInBody;
window.programCount = (text) => countProgram(assembleFragmentProgram(text));
let reference: Reference | null = null;
window.deviceSpeed = (fresh = false) => {
  reference ??= countReference();
  return fresh ? measureDeviceSpeed(reference) : deviceSpeed(reference);
};
window.timeFrame = (text, width, height, uniforms = {}) => {
  const drawing = timedDrawing(document.createElement("canvas"), assembleFragmentProgram(text), { uniforms });
  if (!drawing) throw new Error("no drawing context");
  try {
    drawing.draw(1, 1);
    const times = [drawing.draw(width, height), drawing.draw(width, height), drawing.draw(width, height)].sort((a, b) => a - b);
    return times[1]!;
  } finally {
    drawing.dispose();
  }
};

// What a frame costs this device when nothing else holds it up, as the check times its draws:
// for a program meant to take at least so long.
window.quickestFrame = async (text, width, height) => {
  const drawing = timedDrawing(document.createElement("canvas"), assembleFragmentProgram(text));
  if (!drawing) throw new Error("no drawing context");
  try {
    drawing.draw(1, 1);
    return await quickestDraw(() => drawing.draw(width, height), twoAgree);
  } finally {
    drawing.dispose();
  }
};

// The longest the page's thread went without running a 20 ms timer since the last reset: how long
// the page did not answer.
const stall = { last: performance.now(), longest: 0 };
const tick = () => {
  const now = performance.now();
  stall.longest = Math.max(stall.longest, now - stall.last);
  stall.last = now;
  window.setTimeout(tick, 20);
};
tick();
window.resetStall = () => {
  stall.last = performance.now();
  stall.longest = 0;
};
window.longestStall = () => Math.max(stall.longest, performance.now() - stall.last);

const record = (uniforms: Readonly<FloatUniforms>) => {
  probe.frames += 1;
  for (const [name, u] of Object.entries(uniforms)) probe.uniforms[name] = u.value;
};

let latestSource: AnalyserSource | null = null;
window.analysis = () => {
  const current = latestSource?.current;
  return current ? { ...current, wave: Array.from(current.wave.slice(0, 8)) } : null;
};

function useMicrophone(on: boolean): boolean {
  const [started, setStarted] = useState(false);
  useEffect(() => {
    if (!on) return;
    const transport = createBrowserMicTransport();
    let live = true;
    transport.startCapture("solo", null, { emit_audio: false }).then(() => live && setStarted(true));
    return () => {
      live = false;
      setStarted(false);
      void transport.stopCapture("solo");
    };
  }, [on]);
  return started;
}

function PlasmaFallback({ analyser }: { analyser: AnalyserSource | null }) {
  const { ready, failed } = useBackgroundLifecycle();
  return <ShaderSurface shaderIndex={0} playing analyser={analyser} onReady={ready} onFailed={failed} onFrame={record} />;
}

function CustomLayer({ url, timeoutMs, analyser }: { url: string; timeoutMs: number; analyser: AnalyserSource | null }) {
  const key = `custom:${url}`;
  return (
    <BackgroundLifecycleProvider key={key} themeKey={key} timeoutMs={timeoutMs} onReady={(k) => (probe.ready = k)} fallback={<PlasmaFallback analyser={analyser} />}>
      <CustomInLayer url={url} analyser={analyser} />
    </BackgroundLifecycleProvider>
  );
}

function CustomInLayer({ url, analyser }: { url: string; analyser: AnalyserSource | null }) {
  const reports = useBackgroundLifecycle();
  const env = useMemo<BackgroundEnvironment>(
    () => ({ playing: true, analyser, media: { init: async () => undefined, toMediaUrl: (p) => p }, reports }),
    [analyser, reports],
  );
  const background = useMemo(() => ({ id: "mine", name: "Mine", background_type: "shader", source: { kind: "url", url } }), [url]);
  return <CustomBackgroundView background={background} env={env} />;
}

/** A user's program drawn as a checked one is (counted, its worst case known), without refusing it. */
function SurfaceInLayer({ program, analyser }: { program: string; analyser: AnalyserSource | null }) {
  const reports = useBackgroundLifecycle();
  const [drawn, setDrawn] = useState<{ fragment: string; worstMsPerPixel: number | null } | null>(null);
  useEffect(() => {
    let live = true;
    const assembled = assembleFragmentProgram(program);
    void countOffPage(assembled).then(async ({ count, reference }) => {
      const speed = count.kind === "counted" ? await deviceSpeed(reference) : null;
      const worstMsPerPixel = count.kind === "counted" && speed ? worstFrameMs(count, { width: 1, height: 1 }, speed) : null;
      if (live) setDrawn({ fragment: count.kind === "unexpanded" ? assembled : count.text, worstMsPerPixel });
    });
    return () => {
      live = false;
    };
  }, [program]);
  if (!drawn) return null;
  return <WorkerSurface fragment={drawn.fragment} worstMsPerPixel={drawn.worstMsPerPixel} playing analyser={analyser} onReady={reports.ready} onFailed={reports.failed} onFrame={record} />;
}

function SurfaceLayer({ program, analyser }: { program: string; analyser: AnalyserSource | null }) {
  return (
    <BackgroundLifecycleProvider themeKey="custom:surface" onReady={(k) => (probe.ready = k)} fallback={<PlasmaFallback analyser={analyser} />}>
      <SurfaceInLayer program={program} analyser={analyser} />
    </BackgroundLifecycleProvider>
  );
}

function App() {
  const [shown, setShown] = useState<Shown>({ kind: "none" });
  useEffect(() => {
    window.show = (next) => {
      probe.ready = null;
      probe.frames = 0;
      probe.uniforms = {};
      setShown(next);
    };
  }, []);
  const micOn = shown.kind === "shader" && shown.mic;
  const started = useMicrophone(micOn);
  const subscribe = useMemo(() => addMicSampleListener, []);
  const source = useReactiveAnalyser(useMemo(() => [{ captureId: "solo", enabled: started }], [started]), subscribe);
  latestSource = source;
  return (
    <>
      <Toaster position="top-center" />
      {shown.kind === "shader" ? (
        <ShaderSurface
          key={`${shown.index}-${String(shown.mic)}`}
          shaderIndex={shown.index}
          playing={shown.playing}
          analyser={source}
          onReady={() => (probe.ready = `shader:${shown.index}`)}
          onFrame={record}
        />
      ) : null}
      {shown.kind === "custom" ? <CustomLayer url={shown.url} timeoutMs={shown.timeoutMs} analyser={source} /> : null}
      {shown.kind === "surface" ? <SurfaceLayer program={shown.program} analyser={source} /> : null}
    </>
  );
}

createRoot(document.getElementById("root")!).render(<App />);
