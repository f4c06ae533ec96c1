import { useEffect, useSyncExternalStore } from "react";
import { createStore, useStore } from "./store";

const breakpoint = 768;
const narrowQuery = `(max-width: ${breakpoint - 0.02}px)`;

function isNarrow(): boolean {
  return typeof window !== "undefined" && (window.matchMedia?.(narrowQuery).matches ?? window.innerWidth < breakpoint);
}

export const sidebarOpenStore = createStore<boolean>(!isNarrow());

function subscribeNarrow(listener: () => void): () => void {
  const list = window.matchMedia?.(narrowQuery);
  if (!list) return () => undefined;
  list.addEventListener("change", listener);
  return () => list.removeEventListener("change", listener);
}

/** Open at start in a wide window; opens when the window grows wide; Ctrl+B toggles it. */
export function useSidebar() {
  const open = useStore(sidebarOpenStore);
  const narrow = useSyncExternalStore(subscribeNarrow, isNarrow, isNarrow);
  return { open, narrow, setOpen: sidebarOpenStore.set };
}

export function useSidebarBehaviour(): void {
  const { narrow } = useSidebar();
  useEffect(() => {
    if (!narrow) sidebarOpenStore.set(true);
  }, [narrow]);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "b") {
        event.preventDefault();
        sidebarOpenStore.set((open) => !open);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
