// Drawing with the surfaces' own renderer, each draw timed to its end (the GPU finishes what was
// sent before one pixel is read back). The one place a draw is timed: this device's speed is
// measured, a user's shader probed, a benchmark's frame and each band of a surface's frame timed
// with the same renderer, prefix and timing.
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
