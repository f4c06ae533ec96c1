// The pre-pass of a song's reference runs once, in a worker, and every player slot shares it.
import { analyzeReferenceTrack, type ReferenceTrack, type ScoringSamples } from "./scoring";

type Analyze = (source: ScoringSamples) => Promise<ReferenceTrack>;

let worker: Worker | null = null;
let nextId = 1;
const pending = new Map<number, { resolve: (track: ReferenceTrack) => void; reject: (error: Error) => void }>();

function workerAnalyze(source: ScoringSamples): Promise<ReferenceTrack> {
  if (!worker) {
    worker = new Worker(new URL("./referenceWorker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (event: MessageEvent<{ id: number; track?: ReferenceTrack; error?: string }>) => {
      const waiting = pending.get(event.data.id);
      pending.delete(event.data.id);
      if (!waiting) return;
      if (event.data.track) waiting.resolve(event.data.track);
      else waiting.reject(new Error(event.data.error ?? "reference analysis failed"));
    };
  }
  const id = nextId++;
  // A copy goes to the worker: the decoded buffer keeps playing from its own samples.
  const samples = source.samples.slice();
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker!.postMessage({ id, samples, sampleRate: source.sampleRate }, [samples.buffer]);
  });
}

// Where no worker exists (the unit tests' DOM), the pre-pass runs after the current task.
const inlineAnalyze: Analyze = (source) =>
  new Promise((resolve) => setTimeout(() => resolve(analyzeReferenceTrack(source)), 0));

const analyze: Analyze = (source) => (typeof Worker === "undefined" ? inlineAnalyze(source) : workerAnalyze(source));

const tracks = new WeakMap<object, Promise<ReferenceTrack>>();

/** The ReferenceTrack of the decoded stem `key`, analysed on first request and then shared. */
export function referenceTrackFor(key: object, source: ScoringSamples): Promise<ReferenceTrack> {
  let track = tracks.get(key);
  if (!track) {
    track = analyze(source);
    tracks.set(key, track);
  }
  return track;
}
