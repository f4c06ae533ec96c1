// How fast this device draws: a reference program of known work per pixel, drawn small with the
// surfaces' own renderer and timed to its end, gives the time of one unit of work for one pixel.
// A user's shader is bounded with it before it is ever drawn. Measured once per page: the device
// does not change, and each of its draws holds the page for a few tens of milliseconds.
import { countProgram, type DeviceSpeed } from "./programCount";
import { assembleFragmentProgram } from "./programs";
import { quickestDraw, timedDrawing, twoAgree } from "./timedDraw";

export type { DeviceSpeed };

/** Sines in a loop: the statement that costs the most per unit of work on a software renderer. */
export const referenceProgram =
  "void main() {\n  float s = vUv.x;\n  for (int i = 0; i < 128; i++) { s += sin(s + uTime); }\n  gl_FragColor = vec4(fract(s), 0.0, 0.0, 1.0);\n}\n";

/**
 * The size the reference is drawn at, in pixels: a screen's shape, large enough that a software
 * renderer puts all its threads to it, as it does for a screen.
 */
const referenceWidth = 384;
const referenceHeight = 216;

/** The reference's fragment program as the driver gets it, and its work per pixel. */
export interface Reference {
  text: string;
  work: number;
}

/** The reference, counted as a user's shader is (a parse that takes a while: done off the page). */
export const countReference: () => Reference = (() => {
  let counted: Reference | undefined;
  return () => {
    if (!counted) {
      const count = countProgram(assembleFragmentProgram(referenceProgram));
      if (count.kind !== "counted") throw new Error("the reference program is not counted");
      counted = { text: count.text, work: count.work };
    }
    return counted;
  };
})();

/** Whether a measured speed lets the shader at hand through. */
export type Fits = (speed: DeviceSpeed) => boolean;

/**
 * Draws the reference and times it: the quickest of draws spread over time. A draw held up by
 * anything else running says how busy the machine was, not how fast the device is, and a pause of
 * a busy machine outlasts several quick draws in a row. Drawn until the speed so far lets the
 * shader at hand through (`fits`), or without one until two draws agree; else all the draws are
 * made. Null when nothing can be drawn.
 */
export async function measureDeviceSpeed({ text, work }: Reference, fits?: Fits, canvas: HTMLCanvasElement | OffscreenCanvas = document.createElement("canvas")): Promise<DeviceSpeed | null> {
  const drawing = timedDrawing(canvas, text);
  if (!drawing) return null;
  try {
    // Built first with no pixel let through, and the draw's own cost taken without any pixel's.
    drawing.draw(referenceWidth, referenceHeight, 0);
    const overhead = drawing.overhead(referenceWidth, referenceHeight);
    // One small draw untimed: the renderer readies its per-pixel routine on the first.
    drawing.draw(1, 1);
    const speedOf = (quickest: number): DeviceSpeed => ({ msPerWorkPixel: Math.max(quickest - overhead, 0.01) / (work * referenceWidth * referenceHeight) });
    const quickest = await quickestDraw(() => drawing.draw(referenceWidth, referenceHeight), (ms, took) => (fits ? fits(speedOf(ms)) : twoAgree(ms, took)));
    if (drawing.failure() !== null || drawing.lost()) return null;
    return speedOf(quickest);
  } finally {
    drawing.dispose();
  }
}

/**
 * This device's speed, kept for the page's life: measured on the first call, and again while the
 * speed kept would refuse the shader at hand (`fits`) until one such measurement has made all its
 * draws; the quickest is kept. The one value held across calls: a device's speed is a fact about
 * the device, and measuring it again for each shader would hold the page each time.
 */
export const deviceSpeed: (reference: Reference, fits?: Fits) => Promise<DeviceSpeed | null> = (() => {
  let measured: Promise<DeviceSpeed | null> | undefined;
  let spread = false;
  const quicker = (a: DeviceSpeed | null, b: DeviceSpeed | null) => (a === null || (b !== null && b.msPerWorkPixel < a.msPerWorkPixel) ? b : a);
  return async (reference, fits) => {
    const kept = measured ? await measured : null;
    if (kept !== null && (!fits || fits(kept) || spread)) return kept;
    const measuring = measureDeviceSpeed(reference, fits).then((speed) => quicker(kept, speed));
    measured = measuring;
    // Nothing could be drawn: asked again, it is measured again.
    const forget = () => {
      if (measured === measuring) measured = undefined;
    };
    measuring.then((speed) => speed === null && forget(), forget);
    const speed = await measuring;
    if (speed !== null && fits && !fits(speed)) spread = true;
    return speed;
  };
})();
