// The hooks every microphone screen is written against: device lists, sample subscriptions,
// capture lifecycles, pitch tracking and scoring.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { errorMessage } from "@/transport/transport";
import { activeMicTransport, type MicCaptureOptions, type MicSampleBlock, type MicTransport } from "./micTransport";
import { createPitchDetector, detectPitch, frameSize, SampleRing, type Pitch } from "./pitch";
import { referenceTrackFor } from "./referenceAnalysis";
import {
  clampLatency,
  emptySnapshot,
  LiveReference,
  pitchSimilarity,
  PitchSeries,
  ScoreAccumulator,
  type PitchSnapshot,
  type ReferenceTrack,
  type ScoringSamples,
} from "./scoring";

export interface MicDevice {
  deviceId: string;
  label: string;
  name: string;
  channelCount: number;
}

export const micDevicesKey = "mic-devices";

/** The listing as devices: one per id, a desktop entry labelled "HOST: name". */
export async function loadMicDevices(transport: MicTransport, combineChannels: boolean): Promise<MicDevice[]> {
  const entries = await transport.listDevices(combineChannels);
  const seen = new Set<string>();
  const devices: MicDevice[] = [];
  for (const entry of entries) {
    // Identical microphones share host and name but not their id; each stays selectable.
    if (seen.has(entry.id)) continue;
    seen.add(entry.id);
    devices.push({
      deviceId: entry.id,
      label: entry.host === "Browser" ? entry.name : `${entry.host}: ${entry.name}`,
      name: entry.name,
      channelCount: entry.channel_count,
    });
  }
  return devices;
}

export function micDevicesQuery(transport: MicTransport, combineChannels: boolean, enabled: boolean) {
  return {
    queryKey: [micDevicesKey, combineChannels] as const,
    queryFn: () => loadMicDevices(transport, combineChannels),
    staleTime: 60000,
    gcTime: 60000,
    retry: false,
    enabled,
  };
}

export function useMicDevices(transport: MicTransport = activeMicTransport(), enabled = true, combineChannels = true) {
  const client = useQueryClient();
  const query = useQuery(micDevicesQuery(transport, combineChannels, enabled));
  useEffect(() => {
    const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    if (!enabled || !devices?.addEventListener) return;
    const onChange = () => void client.invalidateQueries({ queryKey: [micDevicesKey] });
    devices.addEventListener("devicechange", onChange);
    return () => devices.removeEventListener("devicechange", onChange);
  }, [client, enabled]);
  return query;
}

export function useMicSamples(
  captureId: string,
  onBlock: (block: MicSampleBlock) => void,
  enabled: boolean,
  transport: MicTransport = activeMicTransport(),
): void {
  const latest = useRef(onBlock);
  latest.current = onBlock;
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let off: (() => void) | null = null;
    transport.subscribe(captureId, (block) => latest.current(block)).then(
      (unsubscribe) => {
        if (live) off = unsubscribe;
        else unsubscribe();
      },
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, [captureId, enabled, transport]);
}

export function useMicCapture(
  { captureId, deviceId, enabled, options }: { captureId: string; deviceId: string | null; enabled: boolean; options: MicCaptureOptions },
  transport: MicTransport = activeMicTransport(),
): { active: boolean; error: string | null } {
  const [started, setStarted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    transport.startCapture(captureId, deviceId, { emit_audio: false }).then(
      () => {
        if (cancelled) return;
        setStarted(true);
        setError(null);
      },
      (failure: unknown) => {
        if (cancelled) return;
        transport.stopCapture(captureId).catch(() => undefined);
        setError(errorMessage(failure) ?? String(failure));
        setStarted(false);
      },
    );
    return () => {
      cancelled = true;
      setStarted(false);
      transport.stopCapture(captureId).catch(() => undefined);
    };
  }, [captureId, deviceId, enabled, transport]);
  const emitAudio = options.emit_audio;
  useEffect(() => {
    if (!enabled || !started) return;
    transport.setMonitoring(captureId, emitAudio).catch((failure: unknown) => setError(errorMessage(failure) ?? String(failure)));
  }, [captureId, emitAudio, enabled, started, transport]);
  return { active: enabled && started, error: enabled ? error : null };
}

export const pitchTickMs = 33;

/** The pitch a capture is singing, renewed every 33 ms from its newest 2048 samples. */
export function useMicPitch(captureId: string, enabled: boolean, transport: MicTransport = activeMicTransport()) {
  const ring = useRef<SampleRing | null>(null);
  if (!ring.current) ring.current = new SampleRing(2 * frameSize);
  const sampleRate = useRef(0);
  const [latestPitch, setLatestPitch] = useState<Pitch>(null);
  useMicSamples(
    captureId,
    (block) => {
      sampleRate.current = block.sample_rate;
      ring.current!.push(block.samples);
    },
    enabled,
    transport,
  );
  useEffect(() => {
    if (!enabled) return;
    const detector = createPitchDetector();
    const frame = new Float32Array(frameSize);
    const timer = setInterval(() => {
      if (sampleRate.current > 0 && ring.current!.readMostRecent(frame)) {
        setLatestPitch(detectPitch(detector, frame, sampleRate.current));
      }
    }, pitchTickMs);
    return () => {
      clearInterval(timer);
      ring.current!.reset();
      sampleRate.current = 0;
      setLatestPitch(null);
    };
  }, [enabled]);
  return { latestPitch: enabled ? latestPitch : null, active: enabled, error: null };
}

/** What a scorer needs of the playback transport. */
export interface ScoringSource {
  isReady: boolean;
  duration: number;
  /** The decoded stem to compare with (vocals, else the original mix), or null. */
  getReferenceBuffer: () => AudioBuffer | null;
  /** Calls the listener with the transport time (s) while playing and at every seek. */
  subscribe: (listener: (time: number) => void) => () => void;
}

const scoringSamplesOf = new WeakMap<AudioBuffer, { source: ScoringSamples; live: LiveReference }>();

/** The buffer's first channel and its live reference, shared by every slot. */
export function sharedReference(buffer: AudioBuffer): { source: ScoringSamples; live: LiveReference } {
  let found = scoringSamplesOf.get(buffer);
  if (!found) {
    const source = { samples: buffer.getChannelData(0), sampleRate: buffer.sampleRate };
    found = { source, live: new LiveReference(source) };
    scoringSamplesOf.set(buffer, found);
  }
  return found;
}

/** What a tick of the playback clock found: the time, both pitches and how close they were. */
interface Tick {
  t: number;
  referenceTime: number;
  reference: Pitch;
  singer: Pitch;
  similarity: number;
}

export function usePitchScoring(source: ScoringSource, singerPitch: Pitch, latency = 0.08): { series: PitchSnapshot; score: number } {
  const [state, setState] = useState<{ series: PitchSnapshot; score: number }>({ series: emptySnapshot, score: 0 });
  const pitchRef = useRef(singerPitch);
  pitchRef.current = singerPitch;
  const latencyRef = useRef(clampLatency(latency));
  latencyRef.current = clampLatency(latency);
  const { isReady, duration, getReferenceBuffer, subscribe } = source;
  useEffect(() => {
    if (!isReady || !(duration > 0)) return;
    let live = true;
    const series = new PitchSeries();
    const buffer = getReferenceBuffer();
    const shared = buffer && buffer.numberOfChannels > 0 ? sharedReference(buffer) : null;
    let track: ReferenceTrack | null = null;
    let accumulator: ScoreAccumulator | null = null;
    // The song may start before the pre-pass of its reference is done (it runs in a worker, and
    // a busy machine takes its time): the ticks heard meanwhile wait here and are credited as
    // soon as the total they count against is known, so no sung moment goes uncredited.
    let waiting: Tick[] | null = [];
    setState({ series: emptySnapshot, score: 0 });
    const credit = ({ t, reference, singer, similarity }: Tick) => {
      series.tryPush(reference, singer, similarity, t);
      accumulator!.accumulate(t, reference, singer, similarity);
    };
    const publish = (t: number, referenceTime: number) => setState({ series: series.snapshot(track, referenceTime, t), score: accumulator!.score() });
    const unsubscribe = subscribe((t) => {
      const lat = latencyRef.current;
      const reference = shared ? shared.live.pitchAt(t, lat) : null;
      const singer = pitchRef.current;
      const similarity = reference !== null && singer !== null ? pitchSimilarity(reference, singer) : 0;
      const tick = { t, referenceTime: Math.max(0, t - lat), reference, singer, similarity };
      if (waiting) {
        waiting.push(tick);
        return;
      }
      credit(tick);
      publish(t, tick.referenceTime);
    });
    const start = (found: ReferenceTrack | null) => {
      if (!live) return;
      track = found;
      series.setOctaveAnchor(found?.octaveAnchorSemitone ?? null);
      accumulator = new ScoreAccumulator(found ? found.singableTime : duration);
      const heard = waiting!;
      waiting = null;
      heard.forEach(credit);
      const last = heard[heard.length - 1];
      publish(last?.t ?? 0, last?.referenceTime ?? 0);
    };
    if (shared) {
      referenceTrackFor(buffer!, shared.source).then(start, () => start(null));
    } else {
      start(null);
    }
    return () => {
      live = false;
      unsubscribe();
    };
  }, [isReady, duration, getReferenceBuffer, subscribe]);
  return state;
}
