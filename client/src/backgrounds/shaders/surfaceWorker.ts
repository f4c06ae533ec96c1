// A surface's drawing off the page's thread: a user's program drawn into the surface's canvas,
// handed over to this worker. Each frame is drawn when the page asks, with the uniform values it
// sends, in bands that each hold the GPU briefly; the waits for each band to end are this
// worker's, never the page's. A frame that takes so long that the page gives the surface up stops
// there, should the page not end this worker first.
import { Mesh, OrthographicCamera, PlaneGeometry, Scene } from "three";
import { floatUniformNames, newFloatUniforms, newWaveBytes } from "./frameUpdate";
import { drawInBands, newBands, slowStreakMs } from "./piecedDraw";
import { createSurfaceRenderer, newWaveTexture, programFailure, surfaceMaterial } from "./surfaceRenderer";
import { emptyDraw } from "./timedDraw";

export type SurfaceRequest =
  /** The program is built by a first draw that lets no pixel through. */
  | { kind: "start"; canvas: OffscreenCanvas; fragment: string; width: number; height: number; worstMsPerPixel: number | null }
  /** `values` in the order of `floatUniformNames`; `wave` only when it changed. */
  | { kind: "frame"; width: number; height: number; values: Float32Array; wave: Uint8Array | null };

export type SurfaceReport =
  | { kind: "built" }
  | { kind: "drawn"; ms: number }
  | { kind: "failed"; message: string }
  | { kind: "lost" }
  | { kind: "unavailable" };

const post = (report: SurfaceReport) => self.postMessage(report);

let draw: ((request: Extract<SurfaceRequest, { kind: "frame" }>) => void) | null = null;

function start({ canvas, fragment, width, height, worstMsPerPixel }: Extract<SurfaceRequest, { kind: "start" }>) {
  let renderer: ReturnType<typeof createSurfaceRenderer>;
  try {
    renderer = createSurfaceRenderer(canvas);
  } catch {
    post({ kind: "unavailable" });
    return;
  }
  let failed = false;
  renderer.debug.onShaderError = (gl, program, vertex, fragmentShader) => {
    failed = true;
    post({ kind: "failed", message: programFailure(gl, program, vertex, fragmentShader) });
  };
  canvas.addEventListener("webglcontextlost", () => post({ kind: "lost" }));
  const uniforms = newFloatUniforms();
  const wave = newWaveBytes();
  const texture = newWaveTexture(wave);
  const mesh = new Mesh(new PlaneGeometry(2, 2), surfaceMaterial(fragment, { ...uniforms, uWave: { value: texture } }));
  mesh.frustumCulled = false;
  const scene = new Scene().add(mesh);
  const camera = new OrthographicCamera();
  const gl = renderer.getContext();
  renderer.setSize(width, height, false);
  emptyDraw(renderer, scene, camera);
  if (failed) return;
  post({ kind: "built" });
  const bands = newBands(worstMsPerPixel);
  draw = ({ width, height, values, wave: sent }) => {
    if (failed) return;
    for (const [i, name] of floatUniformNames.entries()) uniforms[name].value = values[i]!;
    if (sent) {
      wave.set(sent);
      texture.needsUpdate = true;
    }
    if (canvas.width !== width || canvas.height !== height) renderer.setSize(width, height, false);
    const spent = drawInBands(renderer, scene, camera, width, height, bands, slowStreakMs);
    if (!failed && !gl.isContextLost()) post({ kind: "drawn", ms: spent });
  };
}

self.onmessage = (event: MessageEvent<SurfaceRequest>) => {
  if (event.data.kind === "start") start(event.data);
  else draw?.(event.data);
};
