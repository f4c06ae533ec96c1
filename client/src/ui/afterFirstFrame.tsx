// Radix's tooltips, menus and dialogs set state as they mount, inside the commit that mounts
// them, even while closed: React then renders again at once, and runs every pending effect of the
// page first, all in that commit's task. At the page's start that task holds the first render's
// effects as well; the closed overlays are mounted after the first frame instead.
import { startTransition, useEffect, useState, type ReactNode } from "react";
import { OverlaysDeferred } from "./kit";

/**
 * Whether a frame has been painted since the component mounted. What it then mounts is rendered
 * as a transition, which yields to the page between components.
 */
function useFramePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => startTransition(() => setPainted(true)));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return painted;
}

/** `children` mounted once a frame has been painted: dialogs, closed as the page starts. */
export function AfterFirstFrame({ children }: { children: ReactNode }) {
  return useFramePainted() ? children : null;
}

/** The tooltips and menus of `children` left out until a frame has been painted (see `OverlaysDeferred`). */
export function OverlaysAfterFirstFrame({ children }: { children: ReactNode }) {
  return <OverlaysDeferred value={!useFramePainted()}>{children}</OverlaysDeferred>;
}
