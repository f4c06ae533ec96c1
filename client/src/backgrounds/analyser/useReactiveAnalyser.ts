// The analyser of the singing screen: listens to the ready singers' captures and analyses their
// mix every 16 ms, on the page's thread. It adds nothing to the capture path itself: a listener
// only copies each block into its capture's ring.
import { useEffect, useMemo, useRef } from "react";
import type { AnalyserOutput, AnalyserPair, AnalyserSource } from "@/records/backgrounds";
import { analysisStepMs, analysisWindow, ReactiveAnalyzer } from "./reactiveAnalyzer";
import { CaptureStore, mixCaptures } from "./captureMix";

export interface SampleBlock {
  sample_rate: number;
  samples: ArrayLike<number>;
}

/** The capture service: a listener for one capture's blocks, and the function that ends it. */
export type SubscribeSamples = (captureId: string, listener: (block: SampleBlock) => void) => () => void;


export const minPitchHz = 80;
export const maxPitchHz = 1000;
export const rmsGate = 0.012;

export function useReactiveAnalyser(pairs: readonly AnalyserPair[], subscribe: SubscribeSamples | null): AnalyserSource {
  const source = useRef<AnalyserOutput | null>(null);
  // A change of any enabled flag starts everything over.
  const enabledIds = pairs.filter((p) => p.enabled).map((p) => p.captureId);
  const key = pairs.map((p) => `${p.captureId}:${p.enabled ? 1 : 0}`).join("|");
  const ids = useMemo(() => enabledIds, [key]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    source.current = null;
    if (!subscribe || ids.length === 0) return;
    const stores = ids.map(() => new CaptureStore());
    const offs = ids.map((id, i) => subscribe(id, (block) => stores[i]!.push(block.samples, block.sample_rate)));
    const analyzer = new ReactiveAnalyzer(minPitchHz, maxPitchHz, rmsGate);
    const mix = new Float32Array(analysisWindow);
    const timer = window.setInterval(() => {
      const { contributed, rate } = mixCaptures(stores, mix);
      if (contributed > 0) source.current = analyzer.analyze(mix, rate);
    }, analysisStepMs);
    return () => {
      window.clearInterval(timer);
      offs.forEach((off) => off());
      stores.forEach((s) => s.clear());
      source.current = null;
    };
  }, [ids, subscribe]);

  return source;
}
