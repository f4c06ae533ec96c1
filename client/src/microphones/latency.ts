// The latency test: a beep through the speakers, heard back through the microphone.
import { translate } from "@/i18n/core";
import { addMicSampleListener, activeMicTransport, type MicTransport } from "./micTransport";

export const latencyBaselineMs = 300;
export const latencyTimeoutMs = 2200;
export const toneLeadSec = 0.12;
export const toneHz = 1000;
export const toneSeconds = 0.16;
export const tonePeakGain = 0.9;
export const floorGain = 0.0001;
export const minThreshold = 0.0005;
export const latencyCaptureId = "latency-test";

/** The amplitude of a sine at f in x. */
export function goertzelMagnitude(x: ArrayLike<number>, rate: number, f: number): number {
  if (x.length === 0 || rate <= 0) return 0;
  const c = 2 * Math.cos((2 * Math.PI * f) / rate);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < x.length; i++) {
    const s = x[i]! + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return (2 * Math.sqrt(Math.max(0, power))) / x.length;
}

export async function primeAudioOutput(): Promise<AudioContext> {
  const ctx = new AudioContext();
  await ctx.resume();
  const buffer = ctx.createBuffer(1, 1, ctx.sampleRate);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(ctx.destination);
  source.start();
  return ctx;
}

/** Schedules the beep and answers its start on the page clock (ms of performance.now()). */
export async function scheduleLatencyTone(ctx: AudioContext): Promise<number> {
  if (ctx.state !== "running") await ctx.resume();
  const oscillator = ctx.createOscillator();
  oscillator.type = "square";
  oscillator.frequency.value = toneHz;
  const gain = ctx.createGain();
  oscillator.connect(gain);
  gain.connect(ctx.destination);
  const now = ctx.currentTime;
  const pageNow = performance.now();
  const start = now + toneLeadSec;
  gain.gain.setValueAtTime(floorGain, now);
  gain.gain.exponentialRampToValueAtTime(tonePeakGain, start + 0.01);
  gain.gain.setValueAtTime(tonePeakGain, start + 0.14);
  gain.gain.exponentialRampToValueAtTime(floorGain, start + toneSeconds);
  oscillator.start(start);
  oscillator.stop(start + toneSeconds);
  return pageNow + (start - now) * 1000;
}

export interface LatencyDeps {
  transport: MicTransport;
  primeAudioOutput: () => Promise<AudioContext>;
  scheduleLatencyTone: (ctx: AudioContext) => Promise<number>;
  now: () => number;
}

const defaultDeps = (): LatencyDeps => ({
  transport: activeMicTransport(),
  primeAudioOutput,
  scheduleLatencyTone,
  now: () => performance.now(),
});

/** Baseline blocks the test needs before it plays the beep. */
export const minBaselineBlocks = 4;

/**
 * Measures the delay from the beep's scheduled start to the first block that carries it. It needs
 * a baseline (the room heard for 300 ms and at least a few blocks before the beep, so a hum sets
 * the threshold) and a clear onset above it; a result at or past the 0.5 s cap is a failure, not
 * a measurement.
 */
export function measureMicLatency(mic: string | null, deps: Partial<LatencyDeps> = {}): Promise<number> {
  const d = { ...defaultDeps(), ...deps };
  const notDetected = () => new Error(translate("settings.microphone.latencyToneNotDetected"));
  return new Promise<number>((resolve, reject) => {
    let ended = false;
    let unsubscribe: (() => void) | null = null;
    let ctx: AudioContext | null = null;
    let timeout: ReturnType<typeof setTimeout> | null = null;
    let threshold = minThreshold;
    let toneStart: number | null = null;
    let scheduling = false;
    let sum = 0;
    let max = 0;
    let count = 0;
    const t0 = d.now();

    const end = (outcome: { value: number } | { error: unknown }) => {
      if (ended) return;
      ended = true;
      if (timeout) clearTimeout(timeout);
      try {
        unsubscribe?.();
      } catch {
        // ignored: the test is over either way
      }
      d.transport.stopCapture(latencyCaptureId).catch(() => undefined);
      ctx?.close().catch(() => undefined);
      if ("value" in outcome) resolve(outcome.value);
      else reject(outcome.error);
    };

    const scheduleTone = () => {
      scheduling = true;
      const mean = count > 0 ? sum / count : 0;
      threshold = Math.max(minThreshold, 3 * mean, 1.5 * max);
      d.scheduleLatencyTone(ctx!).then(
        (start) => {
          toneStart = start;
        },
        (error: unknown) => end({ error }),
      );
    };

    const onBlock = (block: { sample_rate: number; samples: ArrayLike<number> }) => {
      if (ended) return;
      const now = d.now();
      const m = goertzelMagnitude(block.samples, block.sample_rate, toneHz);
      if (toneStart === null) {
        if (scheduling) return;
        sum += m;
        max = Math.max(max, m);
        count++;
        if (count >= minBaselineBlocks && now - t0 >= latencyBaselineMs) scheduleTone();
        return;
      }
      if (now < toneStart || m < threshold) return;
      const seconds = (now - toneStart) / 1000;
      end(seconds >= 0.5 ? { error: notDetected() } : { value: Math.max(0, seconds) });
    };

    (async () => {
      try {
        ctx = await d.primeAudioOutput();
        if (ended) return;
        timeout = setTimeout(() => end({ error: notDetected() }), Math.max(0, latencyTimeoutMs - (d.now() - t0)));
        unsubscribe = addMicSampleListener(latencyCaptureId, onBlock);
        await d.transport.startCapture(latencyCaptureId, mic, { emit_audio: false });
      } catch (error) {
        end({ error });
      }
    })();
  });
}
