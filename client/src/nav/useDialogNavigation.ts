import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { focusableControls, isTextField, type NavIntent } from "./intents";
import { useNavIntent } from "./NavInput";

/** What a screen's own handling of an intent knows of the focus. */
export interface FocusedStop {
  /** How many stops the focused row has. */
  slots: number;
  /** The focused control as the page draws it. */
  control: HTMLElement | undefined;
}

export interface DialogNavigationOptions {
  open: boolean;
  onConfirm?: (flatIndex: number) => void;
  onBack: (intent: NavIntent) => void;
  onAction?: (segment: number, slot: number, intent: NavIntent, focused: FocusedStop) => boolean;
  containerRef: RefObject<HTMLElement | null>;
  resetOnOpen?: boolean;
}

export interface DialogFocus {
  segment: number;
  slot: number;
}

/**
 * The stops of a container as it is drawn: its enabled, visible controls in page order, each a
 * segment of its own, except that the controls inside one element marked `data-nav-row` form one
 * segment that left and right move through. `rows` tells whether any such row is drawn.
 */
export function renderedSegments(container: Element | null): { segments: number[]; rows: boolean } {
  const segments: number[] = [];
  let lastRow: Element | null = null;
  let rows = false;
  for (const control of focusableControls(container)) {
    const row = control.closest("[data-nav-row]");
    if (row && container?.contains(row)) rows = true;
    if (row && row === lastRow) segments[segments.length - 1]! += 1;
    else segments.push(1);
    lastRow = row;
  }
  return { segments, rows };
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

/** The control at a flat index of the stops. */
function stopControl(container: Element | null, flat: number): HTMLElement | undefined {
  return container && flat >= 0 ? focusableControls(container)[flat] : undefined;
}

/** The flat index of the stop a control is or lies in, or -1 when it is none of the stops. */
function stopOf(container: Element, target: Element): number {
  return focusableControls(container).findIndex((control) => control === target || control.contains(target));
}

/**
 * True when the keys took the page's focus to a control outside the container (Tab left a screen
 * for the sidebar beside it, a popover of the dialog took it): that control's own focus is then
 * the one ring. An open list or menu shows its choice by a highlight, beside the ring of its field.
 */
function focusLeft(target: Element): boolean {
  return target.closest('[role="listbox"], [role="menu"]') === null && target.matches(":focus-visible");
}

/** A screen's navigation (not a dialog's) gives the keys to any dialog open over it. */
function underDialog(container: Element | null): boolean {
  return container?.closest('[role="dialog"]') == null && document.querySelector('[role="dialog"][data-state="open"]') !== null;
}

/** A text field takes the keyboard when confirmed (to be typed into); other controls are pressed. */
function pressStop(control: HTMLElement): void {
  if (isTextField(control)) control.focus();
  else control.click();
}

export function useDialogNavigation({ open, onConfirm, onBack, onAction, containerRef, resetOnOpen = true }: DialogNavigationOptions) {
  const [focus, setFocus] = useState<DialogFocus>({ segment: 0, slot: 0 });
  const [drawn, setDrawn] = useState<{ segments: readonly number[]; rows: boolean }>({ segments: [], rows: false });
  const [elsewhere, setElsewhere] = useState(false);
  const openedAt = useRef(0);

  // The stops follow what is drawn: measured after every render, and again before an intent
  // (a dialog's content mounts a moment after the dialog opens).
  const measure = useCallback(() => {
    const next = renderedSegments(containerRef.current);
    setDrawn((current) => (current.rows === next.rows && current.segments.join() === next.segments.join() ? current : next));
    return next;
  }, [containerRef]);
  useLayoutEffect(() => {
    if (open) measure();
  });
  const { segments } = drawn;
  const segmentsKey = segments.join(",");

  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open && resetOnOpen) setFocus({ segment: 0, slot: 0 });
  }

  useEffect(() => {
    if (open) openedAt.current = performance.now();
  }, [open]);

  const clamped = clampFocus(focus, segments);
  const index = flatIndex(clamped, segments);

  // The ring is drawn here, on the control that confirm presses, and nowhere else in the container.
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const ringed = open && segments.length > 0 && !elsewhere ? stopControl(container, index) : undefined;
    for (const other of container.querySelectorAll(".nav-focus")) if (other !== ringed) other.classList.remove("nav-focus");
    ringed?.classList.add("nav-focus");
  });

  useEffect(() => {
    if (!open) return;
    stopControl(containerRef.current, index)?.scrollIntoView?.({ block: "nearest" });
  }, [open, index, containerRef, segmentsKey]);

  // A key takes the browser's focus away before its intent (the navigation's input does so): when
  // the intent leaves the dialog open and moves no focus (a confirm, a Back that does not close), the
  // focus goes back to the ring, where the next Tab and Space start. Not when something else took it
  // meanwhile (a dialog that the confirm opened over this one).
  const openNow = useRef(open);
  openNow.current = open;
  const refocusFrame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(refocusFrame.current), []);
  const refocusRing = () => {
    cancelAnimationFrame(refocusFrame.current);
    refocusFrame.current = requestAnimationFrame(() => {
      const ring = containerRef.current?.querySelector<HTMLElement>(".nav-focus");
      const active = document.activeElement;
      if (!openNow.current || !ring || isTextField(ring) || (active && active !== document.body)) return;
      ring.focus({ preventScroll: true });
    });
  };

  useNavIntent((intent) => {
    if (!open || underDialog(containerRef.current)) return;
    const now = measure();
    if (passedToOpenList(intent)) return;
    refocusRing();
    const at = clampFocus(focus, now.segments);
    const flat = flatIndex(at, now.segments);
    const container = containerRef.current;
    const control = stopControl(container, flat);
    if (onAction?.(at.segment, at.slot, intent, { slots: now.segments[at.segment] ?? 1, control })) return;
    if (intent.back) {
      onBack(intent);
      return;
    }
    if (now.segments.length === 0) return;
    setElsewhere(false);
    if (intent.confirm) {
      if (performance.now() - openedAt.current < 150) return;
      if (onConfirm) onConfirm(flat);
      else if (control) pressStop(control);
      return;
    }
    for (const direction of ["left", "right", "up", "down"] as const) {
      if (intent[direction]) {
        const next = moveDialogFocus(at, direction, now.segments, now.rows);
        setFocus(next);
        // The browser's focus goes with the ring, so that Tab and Space go on from it; a text field
        // is only ringed, and keeps its caret's keys until confirm gives it the keyboard.
        const target = stopControl(container, flatIndex(next, now.segments));
        if (target && !isTextField(target)) target.focus({ preventScroll: true });
        return;
      }
    }
  });

  // The ring follows the browser's focus: a control reached by Tab is the one that confirm presses;
  // focus on a control that is no stop takes the ring away until the keys bring it back.
  useEffect(() => {
    if (!open) return;
    // On the page, not on the container: a dialog's content mounts after the dialog opens.
    const onFocusIn = (event: FocusEvent) => {
      const container = containerRef.current;
      const target = event.target instanceof HTMLElement ? event.target : null;
      if (!container || !target || target === container) return;
      if (container.contains(target)) {
        // A focusable box that is no stop (a scrolling table) has the browser's ring.
        const at = focusAt(stopOf(container, target), measure().segments);
        if (at) setFocus(at);
        setElsewhere(at === null);
      } else setElsewhere(focusLeft(target));
    };
    const onFocusOut = (event: FocusEvent) => {
      if (!(event.relatedTarget instanceof Element)) setElsewhere(false);
    };
    // The keys left the page (Tab past a screen's last control goes on outside it): no ring shows
    // until the focus is back, where the ring then follows it. Checked once the blur's own focus
    // events are done, with no cleanup: a re-render meanwhile must not drop the check.
    const onPageBlur = () =>
      window.setTimeout(() => {
        if (!document.hasFocus()) setElsewhere(true);
      });
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("focusout", onFocusOut);
    window.addEventListener("blur", onPageBlur);
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("focusout", onFocusOut);
      window.removeEventListener("blur", onPageBlur);
    };
  });

  const focusSegment = useCallback(
    (segment: number, slot = 0) => {
      const s = Math.max(0, Math.min(segment, segments.length - 1));
      setFocus({ segment: s, slot: Math.max(0, Math.min(slot, (segments[s] ?? 1) - 1)) });
    },
    // segmentsKey stands for the segments' content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [segmentsKey],
  );
  /** Moves the ring to the stop a control belongs to (the pointer's way of choosing). */
  const focusControl = useCallback(
    (target: Element | null) => {
      const container = containerRef.current;
      if (!container || !target) return;
      const at = focusAt(stopOf(container, target), segments);
      if (at) setFocus(at);
    },
    // segmentsKey stands for the segments' content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [containerRef, segmentsKey],
  );
  return { focusedIndex: index, focusSegment, focusControl, segments };
}

/** An open list or menu with the focus takes the intent as its own keys. */
function passedToOpenList(intent: NavIntent): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !active.closest('[role="listbox"], [role="menu"]')) return false;
  for (const member of ["up", "down", "confirm", "back"] as const) {
    const key = keyFor[member];
    if (intent[member] && key) active.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  }
  return true;
}

/** The segment and slot of a flat index, or null when it lies outside the segments. */
export function focusAt(flat: number, segments: readonly number[]): DialogFocus | null {
  if (!Number.isInteger(flat) || flat < 0) return null;
  let rest = flat;
  for (let segment = 0; segment < segments.length; segment += 1) {
    const slots = segments[segment] ?? 0;
    if (rest < slots) return { segment, slot: rest };
    rest -= slots;
  }
  return null;
}

/** Keeps a focus inside the segments. */
function clampFocus(focus: DialogFocus, segments: readonly number[]): DialogFocus {
  if (segments.length === 0) return { segment: 0, slot: 0 };
  const segment = Math.min(focus.segment, segments.length - 1);
  return { segment, slot: Math.min(focus.slot, Math.max(0, (segments[segment] ?? 1) - 1)) };
}
