// One background's way to its first picture: ready, or failed (a notice and the plasma shader in
// its place), or 15 seconds without either, which counts as failed. Every way ends in a ready
// report to the player screen's start, so a background never holds a song back for good. A
// background that fails later, or that throws while it draws, is replaced the same way. A
// fallback that fails in its turn (its drawing context lost with the rest in a GPU reset) is
// drawn afresh, a few times, without a second notice; after the last, a still picture that needs
// no drawing context takes its place, with a notice, so the screen is never left white or black.
import { createContext, Fragment, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ErrorBoundary } from "react-error-boundary";
import { translate } from "@/i18n/core";
import type { FailureOptions } from "@/records/backgrounds";
import { toast } from "@/ui/toast";
import { errorText } from "../screen/LayerBoundary";

export interface BackgroundLifecycle {
  ready(): void;
  failed(message: string, options?: FailureOptions): void;
}

const LifecycleContext = createContext<BackgroundLifecycle | null>(null);

export function useBackgroundLifecycle(): BackgroundLifecycle {
  const value = useContext(LifecycleContext);
  if (!value) throw new Error("useBackgroundLifecycle must be used within a BackgroundLifecycleProvider");
  return value;
}

export const backgroundTimeoutMs = 15_000;
/** The default visual's colours, still: drawn by the page itself, with no drawing context. */
const stillPicture = {
  position: "absolute",
  inset: 0,
  background:
    "radial-gradient(ellipse at 30% 35%, rgba(120, 70, 190, 0.55), transparent 55%), radial-gradient(ellipse at 72% 65%, rgba(40, 110, 170, 0.5), transparent 60%), linear-gradient(160deg, #1a1030, #0b1024 60%, #140a26)",
} as const;
/** How many times a fallback that fails is drawn afresh. */
export const fallbackRestarts = 3;

export function BackgroundLifecycleProvider({
  themeKey,
  onReady,
  fallback,
  children,
  timeoutMs = backgroundTimeoutMs,
}: {
  themeKey: string;
  onReady: (themeKey: string) => void;
  /** Drawn in place of the background once it failed; it reports ready as soon as it draws. */
  fallback: ReactNode;
  children: ReactNode;
  timeoutMs?: number;
}) {
  const isReady = useRef(false);
  const hasFailed = useRef(false);
  const [fallbackShown, setFallbackShown] = useState(false);
  const fallbackShownRef = useRef(false);
  const [fallbackRound, setFallbackRound] = useState(0);
  const fallbackRoundRef = useRef(0);
  const [still, setStill] = useState(false);
  const stillRef = useRef(false);
  const report = useRef(onReady);
  report.current = onReady;

  const ready = useCallback(() => {
    if (isReady.current || (hasFailed.current && !fallbackShownRef.current)) return;
    isReady.current = true;
    report.current(themeKey);
  }, [themeKey]);

  // Also after the first picture: a background that stops drawing is replaced, never left black.
  const failed = useCallback((message: string, options?: FailureOptions) => {
    if (hasFailed.current) {
      if (!fallbackShownRef.current || stillRef.current) return;
      if (fallbackRoundRef.current >= fallbackRestarts) {
        console.error(`[player] The default visual of "${themeKey}" failed again, a still picture in its place: ${message}`);
        stillRef.current = true;
        setStill(true);
        toast.error(translate("playback.background.stillPicture"));
        return;
      }
      console.error(`[player] The default visual of "${themeKey}" failed, drawn afresh: ${message}`);
      fallbackRoundRef.current += 1;
      setFallbackRound(fallbackRoundRef.current);
      return;
    }
    hasFailed.current = true;
    if (options?.notice === false) console.info(`[player] The background "${themeKey}" gives way to the default visual: ${message}`);
    else toast.error(translate("playback.background.backgroundError", { value1: message }));
    fallbackShownRef.current = true;
    setFallbackShown(true);
  }, [themeKey]);

  useEffect(() => {
    const timer = window.setTimeout(() => {
      if (!isReady.current && !hasFailed.current) failed(translate("playback.background.timeout"));
    }, timeoutMs);
    return () => window.clearTimeout(timer);
  }, [failed, timeoutMs]);

  const value = useMemo(() => ({ ready, failed }), [failed, ready]);
  const thrown = (error: unknown) => {
    console.error(`[player] The background "${themeKey}" failed to draw: ${errorText(error)}`, error);
    failed(errorText(error));
  };
  return (
    <LifecycleContext.Provider value={value}>
      {still ? (
        <div data-testid="background-still" style={stillPicture} />
      ) : fallbackShown ? (
        <Fragment key={fallbackRound}>{fallback}</Fragment>
      ) : (
        <ErrorBoundary fallback={null} onError={thrown}>
          {children}
        </ErrorBoundary>
      )}
    </LifecycleContext.Provider>
  );
}
