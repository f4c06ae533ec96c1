import type { Camera, Scene, WebGLRenderer } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bandMs, drawInBands, newBands } from "./piecedDraw";

/** A renderer whose every draw takes `msPerPixel` for each pixel the scissor lets through. */
function fakeRenderer(msPerPixel: (y: number) => number) {
  let now = 0;
  vi.spyOn(performance, "now").mockImplementation(() => now);
  let scissor = { y: 0, width: 0, height: 0 };
  const bands: number[] = [];
  const renderer = {
    getContext: () => ({ readPixels: () => undefined, RGBA: 0, UNSIGNED_BYTE: 0 }),
    setScissorTest: () => undefined,
    setScissor: (_x: number, y: number, width: number, height: number) => (scissor = { y, width, height }),
    render: () => {
      let cost = 0;
      for (let row = scissor.y; row < scissor.y + scissor.height; row++) cost += msPerPixel(row) * scissor.width;
      bands.push(scissor.height);
      now += cost;
    },
  } as unknown as WebGLRenderer;
  return { renderer, bands };
}
const draw = (renderer: WebGLRenderer, bands: ReturnType<typeof newBands>) => drawInBands(renderer, {} as Scene, {} as Camera, 1000, 500, bands, 200);

afterEach(() => vi.restoreAllMocks());

describe("a frame drawn in bands", () => {
  it("sizes each band from the worst case, so no band holds the GPU past its share", () => {
    const { renderer, bands } = fakeRenderer(() => 1e-4);
    const spent = draw(renderer, newBands(1e-4));
    expect(spent).toBeCloseTo(50, 6);
    expect(bands.reduce((a, b) => a + b)).toBe(500);
    expect(Math.max(...bands) * 1000 * 1e-4).toBeLessThanOrEqual(bandMs);
  });

  it("stops once the time allowed is spent, bands sized from what they took when the count was wrong", () => {
    // The count says 1e-4 ms a pixel (bands of 200 rows); the program takes 1e-3 from row 100 up.
    const { renderer, bands } = fakeRenderer((y) => (y >= 100 ? 1e-3 : 1e-6));
    expect(draw(renderer, newBands(1e-4))).toBeGreaterThan(200);
    expect(bands[0]).toBe(200);
    expect(bands[1]).toBeLessThan(50);
    expect(bands.reduce((a, b) => a + b)).toBeLessThan(500);
  });

  it("without a worst case starts with one row and grows fourfold at most", () => {
    const { renderer, bands } = fakeRenderer(() => 1e-6);
    expect(draw(renderer, newBands(null))).toBeLessThan(200);
    expect(bands.slice(0, 3)).toEqual([1, 4, 16]);
  });
});
