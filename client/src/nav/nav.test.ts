import { describe, expect, it } from "vitest";
import { gamepadFrame, idleChannel, newGamepadState, stepRepeat, stickDirection, type PadSnapshot } from "./gamepad";
import { gridNeighbour } from "./grid";
import { intentForKey } from "./intents";
import { flatIndex, moveDialogFocus } from "./useDialogNavigation";

const pad = (buttons: number[], axes: [number, number] = [0, 0], index = 0): PadSnapshot => {
  const pressed = Array.from({ length: 17 }, (_, i) => buttons.includes(i));
  return { index, pressed, axes };
};

describe("gamepad repeat", () => {
  it("fires at once, again after 0.4 s, then every 0.08 s, and starts over after a release", () => {
    const channel = idleChannel();
    const fired: number[] = [];
    // 60 fps frames for one second, then a release, then a new press.
    let t = 0;
    for (let frame = 0; frame < 60; frame += 1) {
      const dt = frame === 0 ? 0 : 1 / 60;
      t += dt;
      if (stepRepeat(channel, "down", dt)) fired.push(Number(t.toFixed(3)));
    }
    expect(fired[0]).toBe(0);
    expect(fired[1]).toBeGreaterThanOrEqual(0.4);
    expect(fired[1]).toBeLessThan(0.42);
    const gaps = fired.slice(2).map((at, i) => at - fired[i + 1]!);
    for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(0.08 - 1e-6);
    for (const gap of gaps) expect(gap).toBeLessThan(0.1);
    expect(stepRepeat(channel, null, 1 / 60)).toBe(false);
    expect(stepRepeat(channel, "down", 1 / 60)).toBe(true);
  });

  it("uses the measured frame time, not the frame count", () => {
    const channel = idleChannel();
    expect(stepRepeat(channel, "up", 0)).toBe(true);
    expect(stepRepeat(channel, "up", 0.2)).toBe(false);
    expect(stepRepeat(channel, "up", 0.2)).toBe(true);
    expect(stepRepeat(channel, "up", 0.05)).toBe(false);
    expect(stepRepeat(channel, "up", 0.03)).toBe(true);
  });

  it.each([
    [0.4, -0.45, null],
    [0.6, -0.7, "up"],
    [0.7, 0.6, "right"],
    [-0.9, 0.2, "left"],
    [0.5, 0.5, null],
    [0, 0.51, "down"],
  ])("stick at (%f, %f) is %s", (x, y, direction) => {
    expect(stickDirection(x, y)).toBe(direction);
  });

  it("confirms once while button 0 is held; 9 and 1 are back; pads combine", () => {
    const state = newGamepadState();
    expect(gamepadFrame(state, [pad([0])], 0).confirm).toBe(true);
    expect(gamepadFrame(state, [pad([0])], 1 / 60).confirm).toBe(false);
    expect(gamepadFrame(state, [pad([]), pad([9], [0, 0], 1)], 1 / 60).back).toBe(true);
    expect(gamepadFrame(state, [pad([1]), pad([9], [0, 0], 1)], 1 / 60).back).toBe(true);
    const idle = gamepadFrame(state, [pad([1]), pad([9], [0, 0], 1)], 1 / 60);
    expect(Object.values(idle).some(Boolean)).toBe(false);
  });

  it("takes the stick of the last pad out of the deadzone and the d-pad by priority", () => {
    const state = newGamepadState();
    const intent = gamepadFrame(state, [pad([], [0, -0.9], 0), pad([], [0.9, 0], 1)], 0);
    expect(intent.right).toBe(true);
    expect(intent.up).toBe(false);
    const both = gamepadFrame(newGamepadState(), [pad([13, 12])], 0);
    expect(both.up).toBe(true);
    expect(both.down).toBe(false);
  });
});

describe("keys", () => {
  it.each([
    ["ArrowUp", "up"],
    ["ArrowRight", "right"],
    ["Enter", "confirm"],
    ["Escape", "back"],
  ])("%s is %s", (key, member) => {
    expect(intentForKey(key)?.[member as "up"]).toBe(true);
  });
  it("ignores other keys", () => {
    expect(intentForKey("a")).toBeNull();
    expect(intentForKey(" ")).toBeNull();
  });
});

describe("grid neighbours", () => {
  // Two rows of three tiles, the second row one pixel lower in its middle tile.
  const tiles = [
    { index: 0, top: 0, left: 0, width: 100 },
    { index: 1, top: 0, left: 110, width: 100 },
    { index: 2, top: 1, left: 220, width: 100 },
    { index: 3, top: 200, left: 0, width: 100 },
    { index: 4, top: 201, left: 110, width: 100 },
  ];
  it.each([
    [1, "left", 0],
    [1, "right", 2],
    [0, "left", null],
    [2, "right", null],
    [2, "down", 4],
    [4, "up", 1],
    [0, "up", null],
    [3, "down", null],
  ] as const)("from %i %s goes to %s", (from, direction, to) => {
    expect(gridNeighbour(tiles, from, direction)).toBe(to);
  });
});

describe("dialog focus", () => {
  it("wraps between segments and resets the slot", () => {
    expect(moveDialogFocus({ segment: 2, slot: 1 }, "down", [1, 1, 2], true)).toEqual({ segment: 0, slot: 0 });
    expect(moveDialogFocus({ segment: 0, slot: 0 }, "up", [1, 1, 2], true)).toEqual({ segment: 2, slot: 0 });
  });
  it("moves slots within a segment with stops, clamped, and segments without", () => {
    expect(moveDialogFocus({ segment: 1, slot: 0 }, "right", [1, 2], true)).toEqual({ segment: 1, slot: 1 });
    expect(moveDialogFocus({ segment: 1, slot: 1 }, "right", [1, 2], true)).toEqual({ segment: 1, slot: 1 });
    expect(moveDialogFocus({ segment: 0, slot: 0 }, "right", [1, 2], true)).toEqual({ segment: 0, slot: 0 });
    expect(moveDialogFocus({ segment: 2, slot: 0 }, "right", [1, 1, 1], false)).toEqual({ segment: 0, slot: 0 });
    expect(flatIndex({ segment: 2, slot: 1 }, [1, 3, 2])).toBe(5);
  });
});
