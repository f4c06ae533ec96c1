// A frame of a user's program drawn in bands, each one small enough that the GPU is never held
// for long by one draw: the renderer finishes a band before the next is sent, each band is timed,
// and the frame stops as soon as the time its drawer allows it is spent. The first band is sized from the
// program's worst case per pixel, known from its count before it ever ran (or one row when it is
// not known); later ones from what the bands before really took, never past the worst case.
import type { Camera, Scene, WebGLRenderer } from "three";
import { timedRender } from "./timedDraw";

/** The longest one band is meant to hold the GPU, in milliseconds. */
export const bandMs = 20;

/**
 * A busy moment may slow a frame or two past the budget: frames over it back to back are let
 * through until together they took this long, in milliseconds, and then the surface gives way.
 */
export const slowStreakMs = 1000;

export interface Bands {
  /** Milliseconds per pixel in the worst case, from the count; null when not known. */
  readonly worstMsPerPixel: number | null;
  /** Milliseconds per pixel as the last band took them; null before any. */
  measuredMsPerPixel: number | null;
}

export const newBands = (worstMsPerPixel: number | null): Bands => ({ worstMsPerPixel, measuredMsPerPixel: null });

/** Rows of the next band: as many as `bandMs` allows by both the worst case and the last band. */
function bandRows(bands: Bands, width: number, rowsBefore: number): number {
  const perPixel = Math.max(bands.worstMsPerPixel ?? 0, bands.measuredMsPerPixel ?? 0);
  if (perPixel <= 0) return rowsBefore === 0 ? 1 : 4 * rowsBefore;
  const rows = Math.max(1, Math.floor(bandMs / (perPixel * width)));
  // Without a worst case, a band grows at most fourfold on the last one.
  return bands.worstMsPerPixel === null && rowsBefore > 0 ? Math.min(rows, 4 * rowsBefore) : rows;
}

/**
 * Draws a frame of `width` × `height` in bands from the bottom up and returns the milliseconds the
 * bands took together. Once they pass `limitMs` the rest of the frame is not drawn.
 */
export function drawInBands(renderer: WebGLRenderer, scene: Scene, camera: Camera, width: number, height: number, bands: Bands, limitMs: number): number {
  let spent = 0;
  let rows = 0;
  renderer.setScissorTest(true);
  try {
    for (let y = 0; y < height; y += rows) {
      rows = Math.min(bandRows(bands, width, rows), height - y);
      renderer.setScissor(0, y, width, rows);
      const took = timedRender(renderer, scene, camera);
      spent += took;
      bands.measuredMsPerPixel = took / (rows * width);
      if (spent > limitMs) break;
    }
  } finally {
    renderer.setScissorTest(false);
  }
  return spent;
}
