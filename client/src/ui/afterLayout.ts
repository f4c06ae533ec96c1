// Sizes for a windowed list that never force a layout. The virtualizer reads its scroller's size
// when it attaches and each new row's height when the row mounts, both inside React's commit:
// the first read lays out the whole page there, in the same task as the commit. A ResizeObserver
// reports the same sizes once the page's own layout has run, before that frame is painted.
import { elementScroll, measureElement, type Virtualizer } from "@tanstack/react-virtual";
import { useEffect, useState } from "react";

/**
 * A windowed list's measure of its rows (its virtualizer's `measureElement`): a row's size from the
 * observer's entry. The first rows, mounted with the list, count at the estimate until the observer
 * reports them after the page's layout; once it has, a row that comes into view is measured at
 * once, as it would be otherwise, so that moving through the list places it by its real size.
 */
export function measureAfterLayout<S extends Element, E extends Element>() {
  let observed = false;
  return (element: E, entry: ResizeObserverEntry | undefined, instance: Virtualizer<S, E>): number => {
    if (entry) observed = true;
    if (observed) return measureElement(element, entry, instance);
    const index = instance.indexFromElement(element);
    return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? instance.options.estimateSize(index);
  };
}

/**
 * A virtualizer's `scrollToFn` that does not make its first write, the one as it attaches to the
 * scroller, which puts the scroller back where the virtualizer started: the scroller is there
 * already (writing forces a layout), or, attached after the first frame (`useAfterPaint`), was
 * scrolled since, and the virtualizer reads the position as after any scroll instead.
 * `current`: the scroller's position.
 */
export function scrollAfterAttach<S extends Element, E extends Element>(current: () => number) {
  let attached = false;
  return (offset: number, options: { adjustments?: number; behavior?: ScrollBehavior }, instance: Virtualizer<S, E>) => {
    if (attached) {
      elementScroll(offset, options, instance);
      return;
    }
    attached = true;
    if (offset + (options.adjustments ?? 0) !== current()) instance.scrollElement?.dispatchEvent(new Event("scroll"));
  };
}

/**
 * The scroller's size as the virtualizer reads it (its client box), from an observer only: until
 * it reports, the virtualizer keeps its `initialRect`.
 */
export function observeRectAfterLayout<S extends Element, E extends Element>(instance: Virtualizer<S, E>, report: (rect: { width: number; height: number }) => void): (() => void) | undefined {
  const element = instance.scrollElement;
  if (!element) return undefined;
  // Inside the observer's callback the layout is done: reading the client box costs nothing.
  const observer = new ResizeObserver(() => report({ width: element.clientWidth, height: element.clientHeight }));
  observer.observe(element);
  return () => observer.disconnect();
}

/**
 * `element` once a frame has been painted with it, null before: a virtualizer attached to its
 * scroller reads the scroller's scroll extent there, which lays the page out, so it attaches in a
 * task of its own after the first frame, when the layout is done. Until then it draws the rows
 * of its `initialRect`.
 */
export function useAfterPaint<T>(element: T | null): T | null {
  const [painted, setPainted] = useState<T | null>(null);
  useEffect(() => {
    if (!element) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setPainted(element));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [element]);
  return painted === element ? element : null;
}
