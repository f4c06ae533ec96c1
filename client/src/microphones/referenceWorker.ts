// The reference pre-pass off the page's thread: one song's samples in, its ReferenceTrack out.
import { analyzeReferenceTrack } from "./scoring";

interface Request {
  id: number;
  samples: Float32Array;
  sampleRate: number;
}

self.onmessage = (event: MessageEvent<Request>) => {
  const { id, samples, sampleRate } = event.data;
  try {
    self.postMessage({ id, track: analyzeReferenceTrack({ samples, sampleRate }) });
  } catch (error) {
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
