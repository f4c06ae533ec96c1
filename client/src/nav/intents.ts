// Navigation intents from the keyboard and the gamepad.

export interface NavIntent {
  up: boolean;
  down: boolean;
  left: boolean;
  right: boolean;
  confirm: boolean;
  back: boolean;
  /** Set when a key gave the intent rather than the gamepad. */
  fromKey?: boolean;
}

export type Direction = "up" | "down" | "left" | "right";

export const noIntent: NavIntent = { up: false, down: false, left: false, right: false, confirm: false, back: false };

export function hasIntent(intent: NavIntent): boolean {
  return intent.up || intent.down || intent.left || intent.right || intent.confirm || intent.back;
}

const keyIntents: Record<string, keyof NavIntent> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Enter: "confirm",
  Escape: "back",
};

export function intentForKey(key: string): NavIntent | null {
  const member = keyIntents[key];
  return member ? { ...noIntent, [member]: true, fromKey: true } : null;
}

/** Elements that keep the keyboard: text fields, selects, editable text, open menus, passthrough. */
export function keepsKeyboard(element: Element | null): boolean {
  if (!element || !(element instanceof HTMLElement)) return false;
  if (isTextField(element)) return true;
  if (element.tagName === "SELECT" || element.isContentEditable) return true;
  return element.closest('[role="menu"], [role="listbox"], [data-nav-passthrough]') !== null;
}

export function isTextField(element: Element | null): boolean {
  if (!element || !(element instanceof HTMLElement)) return false;
  if (element.tagName === "TEXTAREA") return true;
  if (element.tagName !== "INPUT") return false;
  const type = (element as HTMLInputElement).type;
  return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"].includes(type);
}

/** Enabled, visible controls of a container in page order. */
export function focusableControls(container: Element | null): HTMLElement[] {
  if (!container) return [];
  const selector = [
    "button:not([disabled])",
    "input:not([disabled])",
    "select:not([disabled])",
    "textarea:not([disabled])",
    "a[href]",
    '[role="combobox"]:not([aria-disabled="true"]):not([data-disabled])',
    '[role="slider"]:not([aria-disabled="true"]):not([data-disabled])',
  ].join(",");
  return [...container.querySelectorAll<HTMLElement>(selector)].filter(
    (element) => element.getClientRects().length > 0 || typeof element.getClientRects !== "function",
  );
}
