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
if (!("ResizeObserver" in window)) {
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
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
