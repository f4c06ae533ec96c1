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

const slotCount = 3;
export const stallCheckMs = 4000;
const refillBelow = 2;
export const requestPauseMs = 8000;
const endSlack = 0.05;

interface Slot {
  url: string;
  flavor: string | null;
}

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

type Live = {
  current: {
    flavor: VideoFlavor;
    playing: boolean;
    onReady: () => void;
    onFailed?: (message: string, options?: FailureOptions) => void;
    media: MediaAdapter;
    now: () => number;
  };
};

function createEngine(elements: { current: (HTMLVideoElement | null)[] }, live: Live, setActive: (slot: number) => void) {
  const library = new StockVideoLibrary();
  const slots: Slot[] = Array.from({ length: slotCount }, () => ({ url: "", flavor: null }));
  const waiting: ({ url: string; flavor: string } | null)[] = [null, null, null];
  const requests = new Map<string, { running: boolean; last: number }>();
  let activeSlot = 0;
  let initialised = false;
  const held: DownloadedEvent[] = [];
  let lastPosition = -1;
  let disposed = false;
  let gaveUp = false;

  const el = (slot: number) => elements.current[slot] ?? null;
  const current = () => live.current.flavor;
  const toUrl = (path: string) => live.current.media.toMediaUrl(path);

  const start = (slot: number) => {
    const video = el(slot);
    if (video && live.current.playing) video.play().catch(() => undefined);
  };
  const reportIfActiveReady = () => {
    const video = el(activeSlot);
    if (slots[activeSlot]!.url && video && video.readyState >= 3) live.current.onReady();
  };
  const load = (slot: number, url: string, flavor: string) => {
    slots[slot] = { url, flavor };
    library.markUnready(url);
    const video = el(slot);
    if (video && video.getAttribute("src") !== url) video.src = url;
  };
  const activate = (slot: number) => {
    activeSlot = slot;
    lastPosition = -1;
    waiting[slot] = null;
    setActive(slot);
    start(slot);
    reportIfActiveReady();
  };
  const activateWhenReady = (slot: number, url: string, flavor: string) => {
    if (library.isReady(url)) {
      if (slots[slot]!.url === url && slots[slot]!.flavor === flavor && flavor === current()) activate(slot);
    } else {
      waiting[slot] = { url, flavor };
    }
  };
  const pull = (flavor: string) => library.pullUrl(flavor, false) ?? library.pullUrl(flavor, true);
  const restart = (slot: number) => {
    const video = el(slot);
    if (!video) return;
    if (video.ended || (Number.isFinite(video.duration) && video.currentTime >= video.duration - endSlack)) video.currentTime = 0;
    start(slot);
  };
  const fillOthers = (flavor: string) => {
    for (let slot = 0; slot < slotCount; slot++) {
      if (slot === activeSlot) continue;
      if (slots[slot]!.flavor === flavor && slots[slot]!.url) continue;
      const url = pull(flavor);
      if (url) load(slot, url, flavor);
    }
  };
  const others = () => [1, 2].map((step) => (activeSlot + step) % slotCount);

  const show = (flavor: string) => {
    if (slots[activeSlot]!.flavor === flavor && slots[activeSlot]!.url) return fillOthers(flavor);
    const readySlot = others().find((s) => slots[s]!.flavor === flavor && slots[s]!.url && library.isReady(slots[s]!.url));
    if (readySlot !== undefined) {
      activate(readySlot);
      return fillOthers(flavor);
    }
    const loadingSlot = others().find((s) => slots[s]!.flavor === flavor && slots[s]!.url);
    if (loadingSlot !== undefined) {
      activateWhenReady(loadingSlot, slots[loadingSlot]!.url, flavor);
      return fillOthers(flavor);
    }
    const [a, b] = others() as [number, number];
    const first = library.pullUrl(flavor, true);
    if (!first) return;
    load(a, first, flavor);
    activateWhenReady(a, first, flavor);
    const second = pull(flavor);
    if (second) load(b, second, flavor);
  };

  // Nothing of the flavour on screen is known or loaded once its cache answered: give way.
  const giveUpIfEmpty = (flavor: string) => {
    if (gaveUp || disposed || flavor !== current() || library.poolLength(flavor) > 0 || slots.some((s) => s.url !== "")) return;
    gaveUp = true;
    live.current.onFailed?.(translate("playback.background.noStockVideos"), { notice: firstStockVideoNotice() });
  };

  const request = async (flavor: string) => {
    const state = requests.get(flavor) ?? { running: false, last: -Infinity };
    if (state.running || live.current.now() - state.last < requestPauseMs) return;
    state.running = true;
    state.last = live.current.now();
    requests.set(flavor, state);
    try {
      await live.current.media.init();
      const paths = await callCommand("fetch_pixabay_videos", { flavor });
      if (disposed) return;
      const found = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
      noteCachedStockVideos(flavor, found.length);
      library.registerUrls(flavor, found.map(toUrl));
      if (flavor === current()) show(flavor);
    } catch {
      // Dropped: the pause still applies, and downloads announced later still arrive.
    } finally {
      state.running = false;
      giveUpIfEmpty(flavor);
    }
  };

  const handleEvent = (event: DownloadedEvent) => {
    if (typeof event.flavor !== "string" || !(videoFlavors as readonly string[]).includes(event.flavor)) return;
    if (typeof event.path === "string") library.registerUrls(event.flavor, [toUrl(event.path)]);
    if (typeof event.evicted_path === "string" && event.evicted_path !== "") library.removeUrl(event.flavor, toUrl(event.evicted_path));
    if (event.flavor === current()) show(event.flavor);
  };

  const next = () => {
    const flavor = current();
    const previous = activeSlot;
    const n = (activeSlot + 1) % slotCount;
    const readyHere = (s: number) => slots[s]!.flavor === flavor && slots[s]!.url !== "" && library.isReady(slots[s]!.url);
    const target = readyHere(n) ? n : others().find(readyHere);
    if (target !== undefined) {
      activate(target);
      const url = pull(flavor);
      if (url) load(previous, url, flavor);
    } else {
      const url = library.pullUrl(flavor, true);
      if (url) {
        load(n, url, flavor);
        activateWhenReady(n, url, flavor);
      }
      restart(previous);
    }
    if (library.queueLength(flavor) < refillBelow) void request(flavor);
  };

  return {
    start() {
      disposed = false;
      let unlisten: (() => void) | null = null;
      listenEvent<DownloadedEvent | null>("pixabay-video-downloaded", ({ payload }) => {
        if (!payload) return;
        if (initialised) handleEvent(payload);
        else held.push(payload);
      }).then((off) => {
        if (disposed) off();
        else unlisten = off;
      }, () => undefined);
      live.current.media.init().then(
        () => {
          if (disposed) return;
          initialised = true;
          for (const event of held.splice(0)) handleEvent(event);
          show(current());
        },
        () => undefined,
      );
      const watch = window.setInterval(() => {
        const video = el(activeSlot);
        if (!video || video.paused || !slots[activeSlot]!.url) return;
        if (video.currentTime === lastPosition) next();
        else lastPosition = video.currentTime;
      }, stallCheckMs);
      return () => {
        disposed = true;
        window.clearInterval(watch);
        unlisten?.();
      };
    },
    flavorChanged(flavor: VideoFlavor) {
      if (initialised) show(flavor);
      void request(flavor);
      void request(videoFlavors[(videoFlavors.indexOf(flavor) + 1) % videoFlavors.length]!);
    },
    playStateChanged() {
      for (let slot = 0; slot < slotCount; slot++) {
        const video = el(slot);
        if (!video) continue;
        if (slot === activeSlot && live.current.playing) video.play().catch(() => undefined);
        else video.pause();
      }
    },
    canPlay(slot: number) {
      const url = slots[slot]!.url;
      if (!url) return;
      library.markReady(url);
      const wanted = waiting[slot];
      if (wanted && wanted.url === url && slots[slot]!.flavor === wanted.flavor && wanted.flavor === current()) activate(slot);
      else if (slot === activeSlot) live.current.onReady();
    },
    endedOrFailed(slot: number) {
      if (slot === activeSlot) next();
    },
    moved(slot: number) {
      if (slot === activeSlot) lastPosition = -1;
    },
  };
}
