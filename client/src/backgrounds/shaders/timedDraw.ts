// A fragment program drawn over a square or a screen with the surfaces' own renderer and
// material, each draw timed to its end (the GPU finishes what was sent before one pixel is read
// back). The one way this device's speed is measured, a user's shader is probed, and a benchmark
// times a frame: the same renderer, prefix and timing for each.
import { Mesh, OrthographicCamera, PlaneGeometry, Scene, type WebGLRenderer } from "three";
import { newFloatUniforms } from "./frameUpdate";
import { createSurfaceRenderer, finishDrawing, programFailure, surfaceMaterial } from "./surfaceRenderer";

export interface TimedDrawing {
  /**
   * Draws the program over `width` × `height` and returns the milliseconds to the end of the draw.
   * With `pixels` 0 the draw lets no pixel through: the program is built, and the cost of a draw
   * without any pixel's work is what is timed.
   */
  draw(width: number, height: number, pixels?: 0): number;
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
  return {
    draw(width, height, pixels) {
      renderer.setSize(width, height, false);
      renderer.setScissorTest(pixels === 0);
      if (pixels === 0) renderer.setScissor(0, 0, 0, 0);
      const start = performance.now();
      renderer.render(scene, camera);
      finishDrawing(gl);
      return performance.now() - start;
    },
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
