import { afterEach, describe, expect, it, vi } from "vitest";
import { quickestDraw, twoAgree } from "./timedDraw";

/** A draw that takes the scripted times in turn, and the times it was asked at. */
function scripted(times: number[]) {
  const askedAt: number[] = [];
  let next = 0;
  const draw = () => {
    askedAt.push(Date.now());
    return times[next++]!;
  };
  return { draw, askedAt };
}

async function settle<T>(promise: Promise<T>): Promise<T> {
  await vi.runAllTimersAsync();
  return promise;
}

describe("the quickest of draws spread over time", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    // [draw times, what is enough, the answer, draws made]
    ["a paused first draw, then one within the limit", [15_000, 60], (ms: number) => ms <= 200, 60, 2],
    ["every draw over the limit: all are made, the quickest counts", [900, 700, 800, 650, 990, 700], (ms: number) => ms <= 200, 650, 6],
    ["two agreeing draws after a pause", [40, 300, 12, 13.5], twoAgree, 12, 4],
    ["no two ever agree", [40, 20, 10, 5, 2.5, 1], twoAgree, 1, 6],
  ] as const)("%s", async (_, times, enough, answer, draws) => {
    vi.useFakeTimers();
    const { draw, askedAt } = scripted([...times]);
    expect(await settle(quickestDraw(draw, enough))).toBe(answer);
    expect(askedAt).toHaveLength(draws);
  });

  it("waits longer before each further draw, the page free in between", async () => {
    vi.useFakeTimers();
    const { draw, askedAt } = scripted([500, 500, 500, 500, 500, 500]);
    await settle(quickestDraw(draw, () => false));
    const gaps = askedAt.slice(1).map((at, i) => at - askedAt[i]!);
    expect(gaps.every((gap, i) => gap > (gaps[i - 1] ?? 0))).toBe(true);
    // Spread over more than half a second: longer than a busy machine's pause between two draws.
    expect(askedAt.at(-1)! - askedAt[0]!).toBeGreaterThan(500);
  });
});
