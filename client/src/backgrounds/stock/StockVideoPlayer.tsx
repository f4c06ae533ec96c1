// The stock videos of the current flavour, one after another without a visible gap: three video
// elements, the active one shown and the next ones preloaded. Videos come from the back end's
// cache (fetch_pixabay_videos) and from its downloads ("pixabay-video-downloaded"); a video that
// ends, fails or stands still is followed by the next. When the first answer for the flavour on
// screen leaves nothing to show, the player gives way to the default visual at once rather than
// wait for the background's time-out.
import { useEffect, useRef, useState } from "react";
import { translate } from "@/i18n/core";
import { videoFlavors, type VideoFlavor } from "@/records/themes";
import { callCommand, listenEvent } from "@/transport/transport";
import type { FailureOptions, MediaAdapter } from "@/records/backgrounds";
import { firstStockVideoNotice, noteCachedStockVideos } from "@/ui/stockVideos";
import { StockVideoLibrary } from "./stockVideoLibrary";
import { createVideoRotation } from "./videoRotation";
import { createVideoSlots, slotCount, type Live } from "./videoSlots";

export const stallCheckMs = 4000;
const refillBelow = 2;
export const requestPauseMs = 8000;

interface DownloadedEvent {
  flavor?: unknown;
  path?: unknown;
  evicted_path?: unknown;
}

export interface StockVideoPlayerProps {
  flavor: VideoFlavor;
  playing: boolean;
  media: MediaAdapter;
  onReady: () => void;
  /** Told when there is no video to show; the notice is asked for once per run. */
  onFailed?: (message: string, options?: FailureOptions) => void;
  /** For tests: the clock of the request pause. */
  now?: () => number;
}

export function StockVideoPlayer({ flavor, playing, media, onReady, onFailed, now = () => performance.now() }: StockVideoPlayerProps) {
  const elements = useRef<(HTMLVideoElement | null)[]>([null, null, null]);
  const [active, setActive] = useState(0);
  const live = useRef({ flavor, playing, onReady, onFailed, media, now });
  live.current = { flavor, playing, onReady, onFailed, media, now };
  const engine = useRef<ReturnType<typeof createEngine> | null>(null);
  engine.current ??= createEngine(elements, live, setActive);

  useEffect(() => engine.current!.start(), []);
  useEffect(() => engine.current!.flavorChanged(flavor), [flavor]);
  useEffect(() => engine.current!.playStateChanged(), [active, playing]);

  return (
    <div className="stock-video-player" style={{ position: "absolute", inset: 0 }} data-testid="stock-video-player">
      {Array.from({ length: slotCount }, (_, i) => (
        <video
          key={i}
          ref={(el) => {
            elements.current[i] = el;
          }}
          muted
          playsInline
          preload="auto"
          data-active={i === active ? "true" : "false"}
          style={{ position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover", visibility: i === active ? "visible" : "hidden" }}
          onCanPlay={() => engine.current!.canPlay(i)}
          onEnded={() => engine.current!.endedOrFailed(i)}
          onError={() => engine.current!.endedOrFailed(i)}
          onTimeUpdate={() => engine.current!.moved(i)}
        />
      ))}
    </div>
  );
}

/**
 * Asks the back end for a flavour's cached videos, at most once per pause and flavour; `answered`
 * follows every request, whatever came of it.
 */
function createVideoRequests(library: StockVideoLibrary, live: Live, arrived: (flavor: string) => void, answered: (flavor: string) => void, disposed: () => boolean) {
  const requests = new Map<string, { running: boolean; last: number }>();
  return async (flavor: string) => {
    const state = requests.get(flavor) ?? { running: false, last: -Infinity };
    if (state.running || live.current.now() - state.last < requestPauseMs) return;
    state.running = true;
    state.last = live.current.now();
    requests.set(flavor, state);
    try {
      await live.current.media.init();
      const paths = await callCommand("fetch_pixabay_videos", { flavor });
      if (disposed()) return;
      const found = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
      noteCachedStockVideos(flavor, found.length);
      library.registerUrls(flavor, found.map((p) => live.current.media.toMediaUrl(p)));
      arrived(flavor);
    } catch {
      // Dropped: the pause still applies, and downloads announced later still arrive.
    } finally {
      state.running = false;
      answered(flavor);
    }
  };
}

/**
 * Hands each announced download to `handle` once the media adapter is ready (holding the ones
 * that come before), then calls `ready`. Gives the function that stops listening.
 */
function followDownloads(live: Live, handle: (event: DownloadedEvent) => void, ready: () => void): () => void {
  let disposed = false;
  let initialised = false;
  const held: DownloadedEvent[] = [];
  let unlisten: (() => void) | null = null;
  listenEvent<DownloadedEvent | null>("pixabay-video-downloaded", ({ payload }) => {
    if (!payload) return;
    if (initialised) handle(payload);
    else held.push(payload);
  }).then((off) => {
    if (disposed) off();
    else unlisten = off;
  }, () => undefined);
  live.current.media.init().then(
    () => {
      if (disposed) return;
      initialised = true;
      for (const event of held.splice(0)) handle(event);
      ready();
    },
    () => undefined,
  );
  return () => {
    disposed = true;
    unlisten?.();
  };
}

function createEngine(elements: { current: (HTMLVideoElement | null)[] }, live: Live, setActive: (slot: number) => void) {
  const library = new StockVideoLibrary();
  const current = () => live.current.flavor;
  const slots = createVideoSlots(elements, live, setActive, library);
  const rotation = createVideoRotation(slots, library, current);
  let initialised = false;
  let disposed = false;
  let gaveUp = false;
  const showIfCurrent = (flavor: string) => {
    if (flavor === current()) rotation.show(flavor);
  };
  // Nothing of the flavour on screen is known or loaded once its cache answered: give way.
  const giveUpIfEmpty = (flavor: string) => {
    if (gaveUp || disposed || flavor !== current() || library.poolLength(flavor) > 0 || slots.anyLoaded()) return;
    gaveUp = true;
    live.current.onFailed?.(translate("playback.background.noStockVideos"), { notice: firstStockVideoNotice() });
  };
  const request = createVideoRequests(library, live, showIfCurrent, giveUpIfEmpty, () => disposed);
  const toUrl = (path: string) => live.current.media.toMediaUrl(path);

  const handleDownload = (event: DownloadedEvent) => {
    if (typeof event.flavor !== "string" || !(videoFlavors as readonly string[]).includes(event.flavor)) return;
    if (typeof event.path === "string") library.registerUrls(event.flavor, [toUrl(event.path)]);
    if (typeof event.evicted_path === "string" && event.evicted_path !== "") library.removeUrl(event.flavor, toUrl(event.evicted_path));
    showIfCurrent(event.flavor);
  };
  const next = () => {
    rotation.next();
    if (library.queueLength(current()) < refillBelow) void request(current());
  };

  return {
    start() {
      disposed = false;
      const stopFollowing = followDownloads(live, handleDownload, () => {
        initialised = true;
        rotation.show(current());
      });
      const watch = window.setInterval(() => {
        if (slots.stalled()) next();
      }, stallCheckMs);
      return () => {
        disposed = true;
        window.clearInterval(watch);
        stopFollowing();
      };
    },
    flavorChanged(flavor: VideoFlavor) {
      if (initialised) rotation.show(flavor);
      void request(flavor);
      void request(videoFlavors[(videoFlavors.indexOf(flavor) + 1) % videoFlavors.length]!);
    },
    playStateChanged: slots.playStateChanged,
    canPlay: slots.canPlay,
    endedOrFailed(slot: number) {
      if (slot === slots.active) next();
    },
    moved: slots.moved,
  };
}
