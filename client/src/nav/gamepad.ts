// Gamepad input turned into intents, frame by frame, with key-repeat timing from measured frame times.
import { noIntent, type Direction, type NavIntent } from "./intents";

export const stickDeadzone = 0.5;
export const firstRepeatDelay = 0.4;
export const repeatInterval = 0.08;
const confirmButton = 0;
const backButtons = [1, 9];
const dpad: ReadonlyArray<[number, Direction]> = [
  [12, "up"],
  [13, "down"],
  [14, "left"],
  [15, "right"],
];

export interface RepeatChannel {
  direction: Direction | null;
  timer: number;
  started: boolean;
}

export const idleChannel = (): RepeatChannel => ({ direction: null, timer: 0, started: false });

/** Advances a repeat channel by dt seconds; answers whether the direction fires this frame. */
export function stepRepeat(channel: RepeatChannel, direction: Direction | null, dt: number): boolean {
  if (direction === null) {
    channel.direction = null;
    channel.timer = 0;
    channel.started = false;
    return false;
  }
  if (channel.direction !== direction) {
    channel.direction = direction;
    channel.timer = firstRepeatDelay;
    channel.started = true;
    return true;
  }
  channel.timer -= dt;
  if (channel.timer <= 1e-9) {
    channel.timer = repeatInterval;
    return true;
  }
  return false;
}

export function stickDirection(x: number, y: number): Direction | null {
  if (Math.abs(x) <= stickDeadzone && Math.abs(y) <= stickDeadzone) return null;
  if (Math.abs(y) >= Math.abs(x)) return y < 0 ? "up" : "down";
  return x < 0 ? "left" : "right";
}

export interface PadSnapshot {
  index: number;
  pressed: readonly boolean[];
  axes: readonly number[];
}

export interface GamepadState {
  previous: Map<number, Set<number>>;
  dpad: RepeatChannel;
  stick: RepeatChannel;
}

export const newGamepadState = (): GamepadState => ({ previous: new Map(), dpad: idleChannel(), stick: idleChannel() });

/** One frame: edge-triggered confirm and back, repeated d-pad and stick directions. */
export function gamepadFrame(state: GamepadState, pads: readonly PadSnapshot[], dt: number): NavIntent {
  let confirm = false;
  let back = false;
  const held = new Set<Direction>();
  let stick: Direction | null = null;
  const seen = new Set<number>();
  for (const pad of [...pads].sort((a, b) => a.index - b.index)) {
    seen.add(pad.index);
    const before = state.previous.get(pad.index) ?? new Set<number>();
    const now = new Set<number>();
    pad.pressed.forEach((down, button) => {
      if (down) now.add(button);
    });
    if (now.has(confirmButton) && !before.has(confirmButton)) confirm = true;
    if (backButtons.some((b) => now.has(b) && !before.has(b))) back = true;
    for (const [button, direction] of dpad) if (now.has(button)) held.add(direction);
    const direction = stickDirection(pad.axes[0] ?? 0, pad.axes[1] ?? 0);
    if (direction) stick = direction;
    state.previous.set(pad.index, now);
  }
  for (const index of [...state.previous.keys()]) if (!seen.has(index)) state.previous.delete(index);
  const dpadDirection = (["up", "down", "left", "right"] as const).find((d) => held.has(d)) ?? null;
  const intent: NavIntent = { ...noIntent, confirm, back };
  if (stepRepeat(state.dpad, dpadDirection, dt) && dpadDirection) intent[dpadDirection] = true;
  if (stepRepeat(state.stick, stick, dt) && stick) intent[stick] = true;
  return intent;
}
