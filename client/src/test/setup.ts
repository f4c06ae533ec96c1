import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { initLanguage } from "@/i18n/core";

// jsdom lacks a few layout and media APIs that the components touch.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
      addListener: () => undefined,
      removeListener: () => undefined,
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = vi.fn();
// As a browser's, the observer reports each element it starts to observe once, after the change
// that started it (before anything else may happen, as a browser's before the frame is painted),
// with the sizes jsdomLayout below gives.
if (!("ResizeObserver" in window)) {
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
    private observed = new Set<Element>();
    constructor(private readonly report: ResizeObserverCallback) {}
    observe(target: Element) {
      this.observed.add(target);
      queueMicrotask(() => {
        if (!this.observed.has(target)) return;
        const box = { blockSize: (target as HTMLElement).offsetHeight, inlineSize: (target as HTMLElement).offsetWidth };
        const entry = { target, contentRect: target.getBoundingClientRect(), borderBoxSize: [box], contentBoxSize: [box], devicePixelContentBoxSize: [box] };
        this.report([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
      });
    }
    unobserve(target: Element) {
      this.observed.delete(target);
    }
    disconnect() {
      this.observed.clear();
    }
  };
}
// jsdom lays nothing out: the song list's and the sidebar's scrollers get a window's size and each
// drawn row or card row a fixed height, so that the windowed lists draw and measure rows as a
// browser would.
const jsdomLayout = { scrollerHeight: 800, scrollerWidth: 1024, rowHeight: 44, menuRowHeight: 30 };
const sized: [string, (element: Element) => number | undefined][] = [
  ["clientHeight", (e) => (e.matches(".song-scroller, .sidebar-scroll") ? jsdomLayout.scrollerHeight : undefined)],
  ["clientWidth", (e) => (e.classList.contains("song-scroller") ? jsdomLayout.scrollerWidth : undefined)],
  ["offsetHeight", (e) => (e.matches(".song-row, .song-grid-row") ? jsdomLayout.rowHeight : e.matches(".menu-header, .menu-entry") ? jsdomLayout.menuRowHeight : undefined)],
];
for (const [name, size] of sized) {
  const prototype = name === "offsetHeight" ? HTMLElement.prototype : Element.prototype;
  const base = Object.getOwnPropertyDescriptor(prototype, name);
  Object.defineProperty(HTMLElement.prototype, name, {
    configurable: true,
    get(this: HTMLElement) {
      return size(this) ?? base?.get?.call(this) ?? 0;
    },
  });
}
// An element in the page that nothing hides takes up a box, as in a browser, so that the keyboard
// and gamepad navigation finds the controls a dialog or a screen draws.
Element.prototype.getClientRects = function getClientRects(this: Element) {
  const shown = this.isConnected && !this.closest("[hidden]");
  const box = { x: 0, y: 0, width: 1, height: 1, top: 0, left: 0, right: 1, bottom: 1, toJSON: () => ({}) };
  const list = shown ? [box] : [];
  return Object.assign(list, { item: (index: number) => list[index] ?? null }) as unknown as DOMRectList;
};
if (!Element.prototype.hasPointerCapture) {
  Element.prototype.hasPointerCapture = () => false;
  Element.prototype.releasePointerCapture = () => undefined;
}

initLanguage("en");

// The suite shares the machine with native builds; give asynchronous queries room under load.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
});
