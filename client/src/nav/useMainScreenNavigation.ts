import { useEffect, useRef } from "react";
import { gridNeighbour, type TileBox } from "./grid";
import { isTextField } from "./intents";
import { useMenuFocus, type MenuFocusRegistry, type MenuFocusState, type Panel } from "./MenuFocus";
import { useNavIntent } from "./NavInput";

const confirmGapMs = 140;
const mouseLockMs = 120;

function blurTextField(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && isTextField(active)) active.blur();
}

function tiles(container: HTMLElement | null): TileBox[] {
  if (!container) return [];
  return [...container.querySelectorAll<HTMLElement>("[data-song-index]")].map((element) => {
    const box = element.getBoundingClientRect();
    return { index: Number(element.dataset.songIndex), top: box.top, left: box.left, width: box.width };
  });
}

/** The indexes of the row of actions that are drawn, in order: a control the layout hides (a
 * column header of a narrow table) is no stop. */
function shownActions(): number[] {
  const indexes = [...document.querySelectorAll<HTMLElement>("[data-actions-index]")]
    .filter((element) => element.getClientRects().length > 0)
    .map((element) => Number(element.dataset.actionsIndex));
  return [...new Set(indexes)].sort((a, b) => a - b);
}

/** The shown action `delta` steps from `index` (which may itself be hidden), or null past the row's end. */
function actionBeside(index: number, delta: 1 | -1): number | null {
  const shown = shownActions();
  const next = delta > 0 ? shown.find((i) => i > index) : shown.findLast((i) => i < index);
  return next ?? null;
}

function actionElement(index: number): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-actions-index="${index}"]`);
}

/** A text field in the row of actions takes the keys once chosen; the other actions are pressed. */
function pressAction(index: number): void {
  const element = actionElement(index);
  if (isTextField(element)) element?.focus();
  else element?.click();
}

/** How long a field the ring moved onto takes back the focus that a closing menu hands back to
 * its trigger. */
const focusReturnMs = 3000;

function ringedField(state: MenuFocusState): HTMLElement | null {
  const element = state.active && state.panel === "songList" && state.actionsFocused ? actionElement(state.actionsIndex) : null;
  return element && isTextField(element) ? element : null;
}

/** The keyboard's focus follows the ring onto a text field of the action row (Tab lands there to
 * type) and leaves any text field the ring moved away from. `current` gives the ring's state as it
 * is later. */
function syncTextFieldFocus(state: MenuFocusState, current: () => MenuFocusState): void {
  const element = ringedField(state);
  if (!element) {
    blurTextField();
    return;
  }
  if (document.activeElement !== element) element.focus();
  // A select's menu that closed just before hands the page's focus back to its trigger (or drops
  // it) once its close has settled, which can take several frames: until the user's next key or
  // press, and while the ring stays on the field, the field takes the focus back.
  const field = element;
  const until = performance.now() + focusReturnMs;
  let frame = 0;
  let stopped = false;
  const stop = () => {
    stopped = true;
    document.removeEventListener("focusin", takeBack, true);
    window.removeEventListener("keydown", stop, true);
    window.removeEventListener("pointerdown", stop, true);
    cancelAnimationFrame(frame);
  };
  function takeBack(): void {
    if (performance.now() > until || !field.isConnected || ringedField(current()) !== field) {
      stop();
      return;
    }
    const active = document.activeElement;
    if (active !== field && !active?.closest('[role="menu"], [role="listbox"]')) field.focus();
  }
  const everyFrame = () => {
    if (stopped) return;
    takeBack();
    if (!stopped) frame = requestAnimationFrame(everyFrame);
  };
  document.addEventListener("focusin", takeBack, true);
  window.addEventListener("keydown", stop, true);
  window.addEventListener("pointerdown", stop, true);
  frame = requestAnimationFrame(everyFrame);
}

/** True while a dialog is open, whichever opened it: the window under it takes no keys. */
function dialogOpen(): boolean {
  return document.querySelector('[role="dialog"][data-state="open"]') !== null;
}

/** True while an open menu or list holds the keyboard. */
function inOpenMenu(): boolean {
  const active = document.activeElement;
  return active instanceof Element && active.closest('[role="menu"], [role="listbox"]') !== null;
}

/** Where the main screen draws its ring: on a control of the sidebar, of the row of actions or of
 * the details panel, or on a song. */
const ringSelector = '.nav-focus, [data-song-details-focused="true"]';

/**
 * Gives the keyboard's focus to the control the ring is drawn on, so that the ring and the focus are
 * one: Return, Space and the next Tab act where the user sees the ring, and no other control keeps
 * a focus ring of its own beside it. A text field is only ringed until confirm gives it the keys.
 * With no ring drawn, a control the keys had reached loses its focus ring too. Answers false while
 * the ring is not drawn yet.
 */
function focusTheRing(): boolean {
  const ring = document.querySelector<HTMLElement>(ringSelector);
  const active = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  if (!ring) {
    if (active && !isTextField(active) && active.matches(":focus-visible")) active.blur();
    return false;
  }
  if (active === ring) return true;
  if (!isTextField(ring)) ring.focus({ preventScroll: true });
  else if (active && !isTextField(active)) active.blur();
  return true;
}

/** How many frames a ring may take to be drawn: a song scrolled to is drawn a frame or two later. */
const ringFrames = 10;

/** A song list without songs (the empty library) keeps its focus on its row of buttons. */
function settle(state: MenuFocusState, songCount: number): MenuFocusState {
  if (state.panel !== "songList" || songCount > 0) return state;
  const shown = shownActions();
  if (shown.length === 0) return state;
  const actionsIndex = shown.includes(state.actionsIndex) ? state.actionsIndex : (shown.find((i) => i > state.actionsIndex) ?? shown[shown.length - 1]!);
  return state.actionsFocused && state.actionsIndex === actionsIndex ? state : { ...state, actionsFocused: true, actionsIndex };
}

type TabStop = Partial<MenuFocusState>;

/** The stops of Tab in order: the sidebar's items and their buttons one by one from its top, then
 * the song list's shown buttons one by one and its songs, then the details panel when there is
 * one. Shift+Tab walks them backwards; both go round. */
function tabStops(details: boolean, songCount: number, registry: MenuFocusRegistry, covered: boolean): TabStop[] {
  const stops: TabStop[] = [];
  // A sidebar with no items registered still holds the focus at its top, as the arrows leave it.
  for (let index = 0; index < Math.max(1, registry.sidebarCount); index += 1) {
    const subs = Math.max(1, registry.sidebarSubCountByIndex.get(index) ?? 0);
    for (let sub = 0; sub < subs; sub += 1) stops.push({ panel: "sidebar", sidebarIndex: index, sidebarSubIndex: sub, actionsFocused: false });
  }
  if (covered) return stops;
  for (const index of shownActions()) stops.push({ panel: "songList", actionsFocused: true, actionsIndex: index });
  if (songCount > 0 || stops.length === 0) stops.push({ panel: "songList", actionsFocused: false });
  if (details) stops.push({ panel: "songDetails", actionsFocused: false });
  return stops;
}

function isStop(state: MenuFocusState, stop: TabStop): boolean {
  if (stop.panel !== state.panel) return false;
  if (stop.panel === "sidebar") return stop.sidebarIndex === state.sidebarIndex && stop.sidebarSubIndex === state.sidebarSubIndex;
  if (stop.panel === "songList") return stop.actionsFocused === state.actionsFocused && (!state.actionsFocused || stop.actionsIndex === state.actionsIndex);
  return true;
}

/** Where Tab (or Shift+Tab, `back`) goes from the focus. */
function tabStep(state: MenuFocusState, back: boolean, details: boolean, songCount: number, registry: MenuFocusRegistry): TabStop {
  // A sidebar drawn over the screen (a narrow window) covers the rest until it closes.
  const covered = document.querySelector("aside.app-sidebar.overlay") !== null;
  const stops = tabStops(details, songCount, registry, covered);
  if (stops.length === 0) return {};
  let at = stops.findIndex((stop) => isStop(state, stop));
  // The first key shows the ring where the focus is, or in the sidebar over it.
  if (!state.active) return covered && at < 0 ? stops[0]! : {};
  if (at < 0 && state.panel === "songList" && state.actionsFocused) {
    // A control of the row that is no stop now (hidden since the ring reached it): from its place.
    const next = actionBeside(state.actionsIndex, back ? -1 : 1);
    const beside = stops.findIndex((stop) => stop.actionsFocused === true && stop.actionsIndex === next);
    if (beside >= 0) return stops[beside]!;
  }
  // A sidebar item that is gone (the sidebar closed in a narrow window): from the sidebar's end.
  if (at < 0 && state.panel === "sidebar") at = stops.filter((stop) => stop.panel === "sidebar").length - 1;
  if (at < 0) at = back ? 0 : stops.length - 1;
  return stops[(at + (back ? stops.length - 1 : 1)) % stops.length]!;
}

/** Tab, and Shift+Tab as WebKitGTK reports it (the key "Unidentified" of the Tab key). */
function isTab(event: KeyboardEvent): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

/** The focus rules of the main screen: sidebar, action row, song list and details panel. */
export function useMainScreenNavigation({ overlayOpen, onBack }: { overlayOpen: boolean; onBack: () => void }) {
  const { store, registry } = useMenuFocus();
  const lastConfirm = useRef(-Infinity);
  const mouseLockedUntil = useRef(0);
  const overlayRef = useRef(overlayOpen);
  useEffect(() => {
    overlayRef.current = overlayOpen;
  });

  const set = (patch: Partial<MenuFocusState>) => store.set((s) => settle({ ...s, ...patch }, registry.songCount));

  // The focus follows the ring once it is drawn: after every move of the ring, after every intent
  // (a confirm moves no ring, but the key took the focus away), and when an overlay closes.
  const followRing = useRef<() => void>(() => undefined);
  useEffect(() => {
    let frame = 0;
    let frames = 0;
    const follow = () => {
      frame = 0;
      if (overlayRef.current || dialogOpen() || inOpenMenu()) return;
      if (!focusTheRing() && store.get().active && ++frames < ringFrames) frame = requestAnimationFrame(follow);
    };
    followRing.current = () => {
      frames = 0;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(follow);
    };
    const unsubscribe = store.subscribe(() => followRing.current());
    return () => {
      unsubscribe();
      cancelAnimationFrame(frame);
    };
  }, [store]);
  useEffect(() => {
    if (!overlayOpen) followRing.current();
  }, [overlayOpen]);

  useNavIntent((intent) => {
    const state = store.get();
    if (overlayRef.current || dialogOpen() || (state.active && state.panel === "songDetails")) return;
    followRing.current();
    if (intent.back) {
      if (registry.onSidebarBack?.()) return;
      onBack();
      return;
    }
    if (registry.isSidebarBusy?.()) return;
    blurTextField();
    const wasActive = state.active;
    mouseLockedUntil.current = performance.now() + mouseLockMs;
    if (!wasActive) set({ active: true, source: "nav" });
    else if (state.source !== "nav") set({ source: "nav" });
    // The first key only shows where the focus is (at first the screen's first control).
    if (!wasActive && !intent.back) return;

    if (intent.confirm) {
      const now = performance.now();
      if (now - lastConfirm.current < confirmGapMs) return;
      lastConfirm.current = now;
      if (state.panel === "sidebar") registry.onConfirmSidebar?.(state.sidebarIndex);
      else if (state.actionsFocused) {
        if (!registry.onConfirmActions?.(state.actionsIndex)) pressAction(state.actionsIndex);
      } else registry.onConfirmSong?.(state.songIndex);
      return;
    }

    const direction = (["left", "right", "up", "down"] as const).find((d) => intent[d]);
    if (!direction) return;
    const details = registry.hasSongDetails;
    const container = registry.songListContainer;
    const grid = container?.querySelector('[data-song-layout="grid"]') != null || container?.dataset.songLayout === "grid";

    if (grid && state.panel === "songList" && !state.actionsFocused) {
      const next = gridNeighbour(tiles(container), state.songIndex, direction);
      if (next !== null) {
        set({ songIndex: next });
        registry.scrollSongIntoView?.(next);
      } else if (direction === "left") set({ panel: "sidebar" });
      else if (direction === "right" && details) set({ panel: "songDetails" });
      else if (direction === "up") set({ actionsFocused: true, actionsIndex: shownActions()[0] ?? 0 });
      return;
    }

    if (state.actionsFocused && (direction === "left" || direction === "right")) {
      const next = actionBeside(state.actionsIndex, direction === "right" ? 1 : -1);
      if (next !== null) set({ actionsIndex: next });
      else if (direction === "left") set({ actionsFocused: false, panel: "sidebar" });
      else set({ actionsFocused: false, panel: details ? "songDetails" : "songList" });
      return;
    }

    if (direction === "left" || direction === "right") {
      if (state.panel === "sidebar") {
        const subCount = registry.sidebarSubCountByIndex.get(state.sidebarIndex) ?? 0;
        if (subCount > 1) {
          if (direction === "left") set({ sidebarSubIndex: Math.max(0, state.sidebarSubIndex - 1) });
          else if (state.sidebarSubIndex < subCount - 1) set({ sidebarSubIndex: state.sidebarSubIndex + 1 });
          else set({ panel: "songList", actionsFocused: false });
          return;
        }
        if (direction === "right") set({ panel: "songList", actionsFocused: false });
        return;
      }
      const target: Panel | null = direction === "left" ? "sidebar" : details ? "songDetails" : null;
      if (target) set({ panel: target, actionsFocused: false });
      return;
    }

    if (state.panel === "sidebar") {
      const max = Math.max(0, registry.sidebarCount - 1);
      const next = Math.min(max, Math.max(0, state.sidebarIndex + (direction === "down" ? 1 : -1)));
      set({ sidebarIndex: registry.sidebarCount === 0 ? 0 : next, sidebarSubIndex: 0 });
      return;
    }
    if (state.panel === "songList") {
      if (state.actionsFocused) {
        if (direction === "down") {
          set({ actionsFocused: false, songIndex: 0 });
          registry.scrollSongIntoView?.(0);
        }
        return;
      }
      if (direction === "up" && state.songIndex === 0) {
        set({ actionsFocused: true, actionsIndex: shownActions()[0] ?? 0 });
        return;
      }
      const last = Math.max(0, registry.songCount - 1);
      const next = Math.min(last, Math.max(0, state.songIndex + (direction === "down" ? 1 : -1)));
      set({ songIndex: next });
      registry.scrollSongIntoView?.(next);
    }
  });

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (overlayRef.current || dialogOpen() || inOpenMenu()) return;
      const active = document.activeElement;
      const inActionField = active instanceof HTMLElement && isTextField(active) && active.dataset.actionsIndex !== undefined;
      if (inActionField && ["ArrowUp", "ArrowDown", "Escape"].includes(event.key)) {
        // Up, Down and Escape leave a text field of the action row (Left and Right move its
        // caret): Down to the first song, Up and Escape back to the field's place in the row.
        event.preventDefault();
        mouseLockedUntil.current = performance.now() + mouseLockMs;
        active.blur();
        const toSongs = event.key === "ArrowDown" && registry.songCount > 0;
        const index = Number(active.dataset.actionsIndex);
        store.set((s) =>
          settle(
            { ...s, active: true, source: "nav", panel: "songList", ...(toSongs ? { actionsFocused: false, songIndex: 0 } : { actionsFocused: true, actionsIndex: index }) },
            registry.songCount,
          ),
        );
        if (toSongs) registry.scrollSongIntoView?.(0);
        return;
      }
      if (!isTab(event)) return;
      event.preventDefault();
      // The ring moves by the screen's own rules: the browser's focus does not stay behind on the
      // control it leaves (a control of the details panel), to draw a second ring and take Return.
      if (active instanceof HTMLElement && active !== document.body && !isTextField(active)) active.blur();
      mouseLockedUntil.current = performance.now() + mouseLockMs;
      store.set((s) => settle({ ...s, ...tabStep(s, event.shiftKey, registry.hasSongDetails, registry.songCount, registry), active: true, source: "nav" }, registry.songCount));
      syncTextFieldFocus(store.get(), store.get);
    };
    // Where the pointer is, the focus follows. A move right after a key is ignored (the list
    // scrolling under a still pointer sends one); a press is always the user's pointer.
    const pointAt = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      const sub = target?.closest<HTMLElement>("[data-sidebar-sub-index]");
      const item = target?.closest<HTMLElement>("[data-sidebar-nav-index]");
      const action = target?.closest<HTMLElement>("[data-actions-index]");
      const song = target?.closest<HTMLElement>("[data-song-index]");
      const s = store.get();
      let patch: Partial<MenuFocusState> | null = null;
      if (item) {
        const index = Number(item.dataset.sidebarNavIndex);
        const subIndex = sub ? Number(sub.dataset.sidebarSubIndex) : index === s.sidebarIndex ? s.sidebarSubIndex : 0;
        patch = { panel: "sidebar", sidebarIndex: index, sidebarSubIndex: subIndex, actionsFocused: false };
      } else if (action) patch = { panel: "songList", actionsFocused: true, actionsIndex: Number(action.dataset.actionsIndex) };
      else if (song) patch = { panel: "songList", actionsFocused: false, songIndex: Number(song.dataset.songIndex) };
      if (patch) {
        // Pointing at the text field being typed in leaves it be.
        if (action === null || action !== document.activeElement) blurTextField();
        const changed = (Object.keys(patch) as (keyof MenuFocusState)[]).some((k) => s[k] !== patch[k]);
        if (changed || s.source !== "mouse") store.set({ ...s, ...patch, source: "mouse" });
      } else if (s.active) store.set({ ...s, active: false });
    };
    const onMouseMove = (event: MouseEvent) => {
      if (overlayRef.current || dialogOpen() || performance.now() < mouseLockedUntil.current) return;
      pointAt(event);
    };
    const onPointerDown = (event: PointerEvent) => {
      if (overlayRef.current || dialogOpen() || event.pointerType !== "mouse") return;
      pointAt(event);
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("mousemove", onMouseMove);
    window.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("mousemove", onMouseMove);
      window.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, [store, registry]);
}
