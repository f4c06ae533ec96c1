// The stock-video flavours known to have nothing in the back end's cache, for this run of the
// page: the stock-video background gives way to the default visual at once for them, and the
// theme key passes over it. An answer with videos or a finished download clears a flavour; the
// notice that none are there is shown once per run.
import { listenEvent } from "@/transport/transport";
import { createStore } from "./store";

export const flavorsWithoutStockVideos = createStore<ReadonlySet<string>>(new Set());

let listening = false;
let noticeShown = false;

function forget(flavor: string) {
  flavorsWithoutStockVideos.set((known) => {
    if (!known.has(flavor)) return known;
    const next = new Set(known);
    next.delete(flavor);
    return next;
  });
}

/** What the cache of `flavor` was just found to hold. */
export function noteCachedStockVideos(flavor: string, count: number): void {
  if (count > 0) return forget(flavor);
  flavorsWithoutStockVideos.set((known) => (known.has(flavor) ? known : new Set(known).add(flavor)));
  if (listening) return;
  listening = true;
  listenEvent<{ flavor?: unknown; path?: unknown } | null>("pixabay-video-downloaded", ({ payload }) => {
    if (typeof payload?.flavor === "string" && typeof payload.path === "string") forget(payload.flavor);
  }).catch(() => {
    listening = false;
  });
}

/** True the first time it is asked in this run, so the notice of an empty cache shows once. */
export function firstStockVideoNotice(): boolean {
  const first = !noticeShown;
  noticeShown = true;
  return first;
}
