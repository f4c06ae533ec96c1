import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { focusableControls, type NavIntent } from "./intents";
import { useNavIntent } from "./NavInput";

export interface DialogNavigationOptions {
  open: boolean;
  itemCount: number;
  onConfirm?: (flatIndex: number) => void;
  onBack: () => void;
  onAction?: (segment: number, slot: number, intent: NavIntent) => boolean;
  stops?: readonly number[];
  containerRef: RefObject<HTMLElement | null>;
  resetOnOpen?: boolean;
}

export interface DialogFocus {
  segment: number;
  slot: number;
}

/** Moves a focus through segments of slots: pure, so the rules can be tested on their own. */
export function moveDialogFocus(
  focus: DialogFocus,
  direction: "up" | "down" | "left" | "right",
  segments: readonly number[],
  withStops: boolean,
): DialogFocus {
  const count = segments.length;
  if (count === 0) return focus;
  if (direction === "up" || direction === "down") {
    const next = (focus.segment + (direction === "down" ? 1 : -1) + count) % count;
    return { segment: next, slot: 0 };
  }
  const delta = direction === "right" ? 1 : -1;
  if (withStops) {
    const slots = segments[focus.segment] ?? 1;
    if (slots <= 1) return focus;
    return { segment: focus.segment, slot: Math.min(slots - 1, Math.max(0, focus.slot + delta)) };
  }
  return { segment: (focus.segment + delta + count) % count, slot: 0 };
}

export function flatIndex(focus: DialogFocus, segments: readonly number[]): number {
  let index = 0;
  for (let s = 0; s < focus.segment; s += 1) index += segments[s] ?? 0;
  return index + focus.slot;
}

const keyFor: Partial<Record<keyof NavIntent, string>> = { up: "ArrowUp", down: "ArrowDown", confirm: "Enter", back: "Escape" };

export function useDialogNavigation({
  open,
  itemCount,
  onConfirm,
  onBack,
  onAction,
  stops,
  containerRef,
  resetOnOpen = true,
}: DialogNavigationOptions) {
  const [focus, setFocus] = useState<DialogFocus>({ segment: 0, slot: 0 });
  const openedAt = useRef(0);
  const segments = stops ?? Array.from({ length: Math.max(0, itemCount) }, () => 1);
  const segmentsKey = segments.join(",");

  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open && resetOnOpen) setFocus({ segment: 0, slot: 0 });
  }

  useEffect(() => {
    if (open) openedAt.current = performance.now();
  }, [open]);

  // Keep the focus inside the current segments.
  const clamped: DialogFocus = (() => {
    if (segments.length === 0) return { segment: 0, slot: 0 };
    const segment = Math.min(focus.segment, segments.length - 1);
    const slot = Math.min(focus.slot, Math.max(0, (segments[segment] ?? 1) - 1));
    return { segment, slot };
  })();
  const index = flatIndex(clamped, segments);

  useEffect(() => {
    if (!open) return;
    const control = focusableControls(containerRef.current)[index];
    control?.scrollIntoView?.({ block: "nearest" });
  }, [open, index, containerRef, segmentsKey]);

  useNavIntent((intent) => {
    if (!open || segments.length === 0) return;
    const active = document.activeElement;
    if (active instanceof HTMLElement && active.closest('[role="listbox"], [role="menu"]')) {
      for (const member of ["up", "down", "confirm", "back"] as const) {
        const key = keyFor[member];
        if (intent[member] && key) active.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      }
      return;
    }
    if (onAction?.(clamped.segment, clamped.slot, intent)) return;
    if (intent.back) {
      onBack();
      return;
    }
    if (intent.confirm) {
      if (performance.now() - openedAt.current < 150) return;
      if (onConfirm) onConfirm(index);
      else focusableControls(containerRef.current)[index]?.click();
      return;
    }
    for (const direction of ["left", "right", "up", "down"] as const) {
      if (intent[direction]) {
        setFocus(moveDialogFocus(clamped, direction, segments, stops !== undefined));
        return;
      }
    }
  });

  const isFocused = useCallback(
    (segment: number, slot = 0) => open && clamped.segment === segment && clamped.slot === slot,
    [open, clamped.segment, clamped.slot],
  );
  const focusSegment = useCallback(
    (segment: number, slot = 0) => {
      const s = Math.max(0, Math.min(segment, segments.length - 1));
      setFocus({ segment: s, slot: Math.max(0, Math.min(slot, (segments[s] ?? 1) - 1)) });
    },
    // segmentsKey stands for the segments' content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [segmentsKey],
  );
  return { focusedIndex: index, isFocused, focusSegment };
}
