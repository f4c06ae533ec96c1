import { createContext, useContext, useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { gamepadFrame, newGamepadState, type PadSnapshot } from "./gamepad";
import { hasIntent, intentForKey, isTextField, keepsKeyboard, type NavIntent } from "./intents";

type Handler = (intent: NavIntent) => void;

interface NavBus {
  subscribe(handler: Handler): () => void;
  emit(intent: NavIntent): void;
}

function createBus(): NavBus {
  const handlers = new Set<Handler>();
  return {
    subscribe(handler) {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    emit(intent) {
      for (const handler of [...handlers]) handler(intent);
    },
  };
}

const NavContext = createContext<NavBus | null>(null);

function readPads(): PadSnapshot[] {
  if (typeof navigator === "undefined" || typeof navigator.getGamepads !== "function") return [];
  const pads: PadSnapshot[] = [];
  for (const pad of navigator.getGamepads()) {
    if (!pad || !pad.connected) continue;
    pads.push({ index: pad.index, pressed: pad.buttons.map((b) => b.pressed), axes: pad.axes });
  }
  return pads;
}

/** Turns keys and gamepad input into intents for every subscriber; outermost in the page. */
export function NavInputProvider({ children }: { children: ReactNode }) {
  const busRef = useRef<NavBus | null>(null);
  if (!busRef.current) busRef.current = createBus();
  const bus = busRef.current;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (keepsKeyboard(document.activeElement)) return;
      const intent = intentForKey(event.key);
      if (!intent) return;
      event.preventDefault();
      event.stopPropagation();
      const active = document.activeElement;
      if (!event.repeat && active instanceof HTMLElement && active !== document.body && !isTextField(active)) active.blur();
      bus.emit(intent);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [bus]);

  useEffect(() => {
    const state = newGamepadState();
    let last: number | null = null;
    let frame = 0;
    const poll = (now: number) => {
      const dt = last === null ? 0 : (now - last) / 1000;
      last = now;
      const pads = readPads();
      if (pads.length > 0 || state.previous.size > 0) {
        const intent = gamepadFrame(state, pads, dt);
        if (hasIntent(intent)) bus.emit(intent);
      }
      frame = requestAnimationFrame(poll);
    };
    frame = requestAnimationFrame(poll);
    return () => cancelAnimationFrame(frame);
  }, [bus]);

  return <NavContext.Provider value={bus}>{children}</NavContext.Provider>;
}

/** Every subscriber receives every intent and decides by its own state whether it is its own. */
export function useNavIntent(handler: Handler): void {
  const bus = useContext(NavContext);
  const handlerRef = useRef(handler);
  // Layout effects: a screen hears keys from the moment it is on the page, so that a key pressed
  // as soon as the screen shows is not lost to the screen that was there before.
  useLayoutEffect(() => {
    handlerRef.current = handler;
  });
  useLayoutEffect(() => {
    if (!bus) return;
    return bus.subscribe((intent) => handlerRef.current(intent));
  }, [bus]);
}
