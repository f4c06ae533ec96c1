// Drawing with the surfaces' own renderer, each draw timed to its end (the GPU finishes what was
// sent before one pixel is read back). The one place a draw is timed: this device's speed is
// measured, a user's shader probed, a benchmark's frame and each band of a surface's frame timed
// with the same renderer, prefix and timing. A draw that decides something (the device's speed,
// a probe) is taken as the quickest of a few spread over time: a busy machine pauses now and then,
// and a draw caught in a pause says how busy the machine was, not what the draw costs.
import { Mesh, OrthographicCamera, PlaneGeometry, Scene, type Camera, type WebGLRenderer } from "three";
import { newFloatUniforms } from "./frameUpdate";
import { createSurfaceRenderer, programFailure, surfaceMaterial } from "./surfaceRenderer";

/** Waits for the GPU to finish what was drawn so far (reading back one pixel does). */
function finishDrawing(gl: WebGLRenderingContext | WebGL2RenderingContext): void {
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
}

/** Draws `scene` within the renderer's scissor (when on) and returns the milliseconds to the end of the draw. */
export function timedRender(renderer: WebGLRenderer, scene: Scene, camera: Camera): number {
  const start = performance.now();
  renderer.render(scene, camera);
  finishDrawing(renderer.getContext());
  return performance.now() - start;
}

/**
 * Draws `scene` letting no pixel through and returns the milliseconds it took: the first such draw
 * builds the program, later ones cost what a draw costs without any pixel's work.
 */
export function emptyDraw(renderer: WebGLRenderer, scene: Scene, camera: Camera): number {
  renderer.setScissorTest(true);
  renderer.setScissor(0, 0, 0, 0);
  try {
    return timedRender(renderer, scene, camera);
  } finally {
    renderer.setScissorTest(false);
  }
}

/**
 * Waits before each further draw of `quickestDraw`, in milliseconds: the draws spread over about a
 * second, longer than the pauses of a busy machine between two quick draws in a row.
 */
const drawGapsMs = [0, 25, 50, 100, 200, 400];

/**
 * The quickest of up to `drawGapsMs.length` runs of `draw` (each returns the milliseconds it
 * took), each after a longer wait than the one before, so that the page answers between them.
 * Stops as soon as `enough` holds for the draws so far; else the quickest of them all. A draw is
 * only ever slowed by what else runs, never hurried, so the quickest is nearest its own cost.
 */
export async function quickestDraw(draw: () => number, enough: (quickestMs: number, took: readonly number[]) => boolean): Promise<number> {
  const took: number[] = [];
  for (const gapMs of drawGapsMs) {
    if (took.length > 0) await new Promise((resolve) => setTimeout(resolve, gapMs));
    took.push(draw());
    const quickest = Math.min(...took);
    if (enough(quickest, took)) return quickest;
  }
  return Math.min(...took);
}

/** For `quickestDraw`: enough once a second draw came within a fifth of the quickest. */
export const twoAgree = (quickestMs: number, took: readonly number[]) => took.filter((ms) => ms <= quickestMs * 1.2).length >= 2;

export interface TimedDrawing {
  /**
   * Draws the program over `width` × `height` and returns the milliseconds to the end of the draw.
   * With `pixels` 0 the draw lets no pixel through: the program is built, and the cost of a draw
   * without any pixel's work is what is timed.
   */
  draw(width: number, height: number, pixels?: 0): number;
  /** The draw's own cost at `width` × `height`: the quicker of two draws that let no pixel through. */
  overhead(width: number, height: number): number;
  /** The compiler's or linker's words when the program could not be built; null until then. */
  failure(): string | null;
  lost(): boolean;
  dispose(): void;
}

export interface TimedDrawingOptions {
  /** Values of the float uniforms (all 0 otherwise). */
  uniforms?: Record<string, number>;
  /**
   * Sees the fragment text the renderer hands the driver, and may hand something else instead
   * (a program that builds at once, for one that must not be drawn).
   */
  handOver?: (source: string) => string;
}

/** A drawing of `fragment`; null when no drawing context can be had. */
export function timedDrawing(canvas: HTMLCanvasElement | OffscreenCanvas, fragment: string, options: TimedDrawingOptions = {}): TimedDrawing | null {
  let renderer: WebGLRenderer;
  try {
    renderer = createSurfaceRenderer(canvas);
  } catch {
    return null;
  }
  let failure: string | null = null;
  renderer.debug.onShaderError = (gl, program, vertex, fragmentShader) => {
    failure ??= programFailure(gl, program, vertex, fragmentShader);
  };
  const gl = renderer.getContext();
  if (options.handOver) {
    const handOver = options.handOver;
    const shaderSource = gl.shaderSource.bind(gl);
    gl.shaderSource = (shader, source) => shaderSource(shader, gl.getShaderParameter(shader, gl.SHADER_TYPE) === gl.FRAGMENT_SHADER ? handOver(source) : source);
  }
  const uniforms = newFloatUniforms();
  for (const [name, value] of Object.entries(options.uniforms ?? {})) (uniforms as Record<string, { value: number }>)[name] = { value };
  const geometry = new PlaneGeometry(2, 2);
  const material = surfaceMaterial(fragment, { ...uniforms, uWave: { value: null } });
  const mesh = new Mesh(geometry, material);
  mesh.frustumCulled = false;
  const scene = new Scene().add(mesh);
  const camera = new OrthographicCamera();
  const draw = (width: number, height: number, pixels?: 0) => {
    renderer.setSize(width, height, false);
    return pixels === 0 ? emptyDraw(renderer, scene, camera) : timedRender(renderer, scene, camera);
  };
  return {
    draw,
    overhead: (width, height) => Math.min(draw(width, height, 0), draw(width, height, 0)),
    failure: () => failure,
    lost: () => gl.isContextLost(),
    dispose() {
      material.dispose();
      geometry.dispose();
      renderer.dispose();
      renderer.forceContextLoss();
    },
  };
}
