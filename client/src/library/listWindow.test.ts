import { describe, expect, it } from "vitest";
import { gridColumnCount, revealScrollTop, withFocusRows } from "./listWindow";

describe("list window geometry", () => {
  it.each([
    [0, 16, 1],
    [287, 16, 1],
    [288, 16, 1],
    [587, 16, 1],
    [588, 16, 2],
    [1120, 16, 3],
    [1212, 16, 4],
    [1212, 14, 4],
    [1000, 0, 1],
  ])("%f px at %f px per rem hold %i cards a row", (width, rem, count) => {
    expect(gridColumnCount(width, rem)).toBe(count);
  });

  const view = { scrollTop: 1000, clientHeight: 500, coveredTop: 40 };
  it.each([
    ["inside", 1100, 1144, null],
    ["under the sticky header", 1020, 1064, 977],
    ["above the view", 200, 244, 157],
    ["below the view", 1600, 1644, 1147],
    ["taller than the view, below", 1600, 2400, 1557],
    ["at the very top", 10, 54, 0],
  ])("a row %s", (_, start, end, expected) => {
    expect(revealScrollTop(start, end, view)).toBe(expected);
  });

  it("keeps the focused row and its neighbours drawn, in order and within the list", () => {
    expect(withFocusRows([10, 11, 12], 40, 100)).toEqual([10, 11, 12, 39, 40, 41]);
    expect(withFocusRows([10, 11, 12], 11, 100)).toEqual([10, 11, 12]);
    expect(withFocusRows([0, 1], 0, 2)).toEqual([0, 1]);
    expect(withFocusRows([5, 6], 99, 100)).toEqual([5, 6, 98, 99]);
    expect(withFocusRows([5, 6], -1, 100)).toEqual([5, 6]);
  });
});
