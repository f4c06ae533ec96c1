// Which video each slot takes: showing a flavour (what is ready first, then what loads) and
// moving on to the next video when one ends, fails or stands still.
import type { StockVideoLibrary } from "./stockVideoLibrary";
import { slotCount, type VideoSlots } from "./videoSlots";

export function createVideoRotation(slots: VideoSlots, library: StockVideoLibrary, current: () => string) {
  /** A video not shown yet, else one shown before. */
  const pull = (flavor: string) => library.pullUrl(flavor, false) ?? library.pullUrl(flavor, true);
  const readyIn = (slot: number, flavor: string) => slots.holds(slot, flavor) && library.isReady(slots.url(slot));
  const fillOthers = (flavor: string) => {
    for (let slot = 0; slot < slotCount; slot++) {
      if (slot === slots.active || slots.holds(slot, flavor)) continue;
      const url = pull(flavor);
      if (url) slots.load(slot, url, flavor);
    }
  };

  const show = (flavor: string) => {
    if (slots.holds(slots.active, flavor)) return fillOthers(flavor);
    const readySlot = slots.others().find((s) => readyIn(s, flavor));
    if (readySlot !== undefined) {
      slots.activate(readySlot);
      return fillOthers(flavor);
    }
    const loadingSlot = slots.others().find((s) => slots.holds(s, flavor));
    if (loadingSlot !== undefined) {
      slots.activateWhenReady(loadingSlot, slots.url(loadingSlot), flavor);
      return fillOthers(flavor);
    }
    const [a, b] = slots.others() as [number, number];
    const first = library.pullUrl(flavor, true);
    if (!first) return;
    slots.load(a, first, flavor);
    slots.activateWhenReady(a, first, flavor);
    const second = pull(flavor);
    if (second) slots.load(b, second, flavor);
  };

  const next = () => {
    const flavor = current();
    const previous = slots.active;
    const n = (previous + 1) % slotCount;
    const target = readyIn(n, flavor) ? n : slots.others().find((s) => readyIn(s, flavor));
    if (target !== undefined) {
      slots.activate(target);
      const url = pull(flavor);
      if (url) slots.load(previous, url, flavor);
      return;
    }
    const url = library.pullUrl(flavor, true);
    if (url) {
      slots.load(n, url, flavor);
      slots.activateWhenReady(n, url, flavor);
    }
    slots.restart(previous);
  };

  return { show, next };
}
