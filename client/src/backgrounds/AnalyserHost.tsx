// Runs the singers' analyser for as long as the singing screen shows, whatever the theme.
import type { ReactNode } from "react";
import type { AnalyserPair, AnalyserSource } from "@/records/backgrounds";
import { useReactiveAnalyser, type SubscribeSamples } from "./analyser/useReactiveAnalyser";

export function AnalyserHost({
  pairs,
  subscribe,
  children,
}: {
  pairs: readonly AnalyserPair[];
  subscribe: SubscribeSamples | null;
  children: (source: AnalyserSource) => ReactNode;
}) {
  const source = useReactiveAnalyser(pairs, subscribe);
  return <>{children(source)}</>;
}
