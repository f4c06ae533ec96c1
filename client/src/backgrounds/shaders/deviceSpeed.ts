// How fast this device draws: a reference program of known work per pixel, drawn small with the
// surfaces' own renderer and timed to its end, gives the time of one unit of work for one pixel.
// A user's shader is bounded with it before it is ever drawn. Measured once per page: the device
// does not change, and each measurement holds the page for a few tens of milliseconds.
import { Mesh, OrthographicCamera, PlaneGeometry, Scene } from "three";
import { newFloatUniforms } from "./frameUpdate";
import { programCost } from "./loopBudget";
import { assembleFragmentProgram } from "./programs";
import { createSurfaceRenderer, finishDrawing, surfaceMaterial } from "./surfaceRenderer";

/** Sines in a loop: the statement that costs the most per unit of work on a software renderer. */
export const referenceProgram =
  "void main() {\n  float s = vUv.x;\n  for (int i = 0; i < 128; i++) { s += sin(s + uTime); }\n  gl_FragColor = vec4(fract(s), 0.0, 0.0, 1.0);\n}\n";

/** The side of the square the reference is drawn in, in pixels. */
const referenceSide = 192;

export interface DeviceSpeed {
  /** Milliseconds that one unit of work takes for one pixel. */
  msPerWorkPixel: number;
}

/** The work per pixel of the reference program, by the same count as a user's shader. */
export function referenceWork(): number {
  return programCost(assembleFragmentProgram(referenceProgram))!.work;
}

/** Draws the reference and times it; null when nothing can be drawn. */
export function measureDeviceSpeed(canvas: HTMLCanvasElement = document.createElement("canvas")): DeviceSpeed | null {
  let renderer: ReturnType<typeof createSurfaceRenderer>;
  try {
    renderer = createSurfaceRenderer(canvas);
  } catch {
    return null;
  }
  let failed = false;
  renderer.debug.onShaderError = () => {
    failed = true;
  };
  const geometry = new PlaneGeometry(2, 2);
  const material = surfaceMaterial(assembleFragmentProgram(referenceProgram), { ...newFloatUniforms(), uWave: { value: null } });
  const mesh = new Mesh(geometry, material);
  mesh.frustumCulled = false;
  const scene = new Scene().add(mesh);
  const camera = new OrthographicCamera();
  const gl = renderer.getContext();
  const timed = () => {
    const start = performance.now();
    renderer.render(scene, camera);
    finishDrawing(gl);
    return performance.now() - start;
  };
  try {
    // Built first with no pixel let through, and the draw's own cost taken without any pixel's.
    renderer.setSize(referenceSide, referenceSide, false);
    renderer.setScissorTest(true);
    renderer.setScissor(0, 0, 0, 0);
    timed();
    const overhead = Math.min(timed(), timed());
    // One pixel drawn untimed: the renderer readies its per-pixel routine on the first.
    renderer.setScissor(0, 0, 1, 1);
    timed();
    renderer.setScissorTest(false);
    // The middle of three: one draw may be held up by anything else running, or come in early.
    const draws = [timed(), timed(), timed()].sort((a, b) => a - b);
    if (failed || gl.isContextLost()) return null;
    const ms = Math.max(draws[1]! - overhead, 0.01);
    return { msPerWorkPixel: ms / (referenceWork() * referenceSide * referenceSide) };
  } finally {
    material.dispose();
    geometry.dispose();
    renderer.dispose();
    renderer.forceContextLoss();
  }
}

/**
 * This device's speed, measured on the first call and kept for the page's life. The one value
 * held across calls: a device's speed is a fact about the device, and measuring it again for
 * each shader would hold the page each time.
 */
export const deviceSpeed: () => DeviceSpeed | null = (() => {
  let measured: DeviceSpeed | null | undefined;
  return () => {
    if (measured === undefined || measured === null) measured = measureDeviceSpeed();
    return measured;
  };
})();
