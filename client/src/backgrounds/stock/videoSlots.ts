// The three video elements of the stock-video player and what each holds: the active one is
// shown and played, the others preload the flavour's next videos.
import type { FailureOptions, MediaAdapter } from "@/records/backgrounds";
import type { VideoFlavor } from "@/records/themes";
import type { StockVideoLibrary } from "./stockVideoLibrary";

export const slotCount = 3;
const endSlack = 0.05;

/** What the player was last rendered with. */
export type Live = {
  current: {
    flavor: VideoFlavor;
    playing: boolean;
    onReady: () => void;
    onFailed?: (message: string, options?: FailureOptions) => void;
    media: MediaAdapter;
    now: () => number;
  };
};

interface Slot {
  url: string;
  flavor: string | null;
}

export function createVideoSlots(elements: { current: (HTMLVideoElement | null)[] }, live: Live, setActive: (slot: number) => void, library: StockVideoLibrary) {
  const slots: Slot[] = Array.from({ length: slotCount }, () => ({ url: "", flavor: null }));
  const waiting: ({ url: string; flavor: string } | null)[] = [null, null, null];
  let activeSlot = 0;
  let lastPosition = -1;

  const el = (slot: number) => elements.current[slot] ?? null;
  const play = (slot: number) => {
    const video = el(slot);
    if (video && live.current.playing) video.play().catch(() => undefined);
  };
  const reportIfActiveReady = () => {
    const video = el(activeSlot);
    if (slots[activeSlot]!.url && video && video.readyState >= 3) live.current.onReady();
  };
  const activate = (slot: number) => {
    activeSlot = slot;
    lastPosition = -1;
    waiting[slot] = null;
    setActive(slot);
    play(slot);
    reportIfActiveReady();
  };

  return {
    get active() {
      return activeSlot;
    },
    /** The two slots after the active one, in turn. */
    others: () => [1, 2].map((step) => (activeSlot + step) % slotCount),
    url: (slot: number) => slots[slot]!.url,
    /** True when any slot holds a video. */
    anyLoaded: () => slots.some((s) => s.url !== ""),
    holds: (slot: number, flavor: string) => slots[slot]!.flavor === flavor && slots[slot]!.url !== "",
    load(slot: number, url: string, flavor: string) {
      slots[slot] = { url, flavor };
      library.markUnready(url);
      const video = el(slot);
      if (video && video.getAttribute("src") !== url) video.src = url;
    },
    activate,
    /** Activates the slot now if its video can play, else once it can (and still holds it). */
    activateWhenReady(slot: number, url: string, flavor: string) {
      if (!library.isReady(url)) waiting[slot] = { url, flavor };
      else if (slots[slot]!.url === url && slots[slot]!.flavor === flavor && flavor === live.current.flavor) activate(slot);
    },
    /** Plays the slot's video again, from the start when it had ended. */
    restart(slot: number) {
      const video = el(slot);
      if (!video) return;
      if (video.ended || (Number.isFinite(video.duration) && video.currentTime >= video.duration - endSlack)) video.currentTime = 0;
      play(slot);
    },
    canPlay(slot: number) {
      const url = slots[slot]!.url;
      if (!url) return;
      library.markReady(url);
      const wanted = waiting[slot];
      if (wanted && wanted.url === url && slots[slot]!.flavor === wanted.flavor && wanted.flavor === live.current.flavor) activate(slot);
      else if (slot === activeSlot) live.current.onReady();
    },
    moved(slot: number) {
      if (slot === activeSlot) lastPosition = -1;
    },
    playStateChanged() {
      for (let slot = 0; slot < slotCount; slot++) {
        const video = el(slot);
        if (!video) continue;
        if (slot === activeSlot && live.current.playing) video.play().catch(() => undefined);
        else video.pause();
      }
    },
    /** True when the active video plays but has not moved since the last look. */
    stalled(): boolean {
      const video = el(activeSlot);
      if (!video || video.paused || !slots[activeSlot]!.url) return false;
      if (video.currentTime === lastPosition) return true;
      lastPosition = video.currentTime;
      return false;
    },
  };
}

export type VideoSlots = ReturnType<typeof createVideoSlots>;
