// A user's own shader: its text (managed file or link), the test before it is drawn, and the
// check after adding one, which takes a shader that fails its test out again. The test first
// counts the program as the preprocessor leaves it: its size once inlined, its loop iterations
// and its worst-case work per pixel, which with this device's measured speed bounds what a frame
// at the screen's size may cost, before anything is compiled or drawn. Then it compiles the
// shader under WebGL 1 (which holds loops to constant bounds), counts again the very text the
// surface's renderer (WebGL 2) hands the driver, builds it, and draws it at growing small sizes,
// timed to the end of each draw. A draw cannot be stopped once sent, so each size is drawn only
// when the one before says it ends well within the budget.
import { Mesh, OrthographicCamera, PlaneGeometry, Scene } from "three";
import { translate } from "@/i18n/core";
import type { CustomBackground } from "@/records/themes";
import type { AppConfig } from "@/records/types";
import { callCommand } from "@/transport/transport";
import { newFloatUniforms } from "./frameUpdate";
import { deviceSpeed as measuredDeviceSpeed, type DeviceSpeed } from "./deviceSpeed";
import { countProgram, expandedTokenCount, iterationText, loopIterationLimit, programSizeLimit, type ProgramCount } from "./loopBudget";
import { assembleFragmentProgram, vertexProgram } from "./programs";
import { createSurfaceRenderer, finishDrawing, frameBudgetSeconds, programFailure, surfaceMaterial, surfaceSize } from "./surfaceRenderer";

export const shaderByteLimit = 256 * 1024;

const tooLarge = () => new Error("Shader exceeds 256 KiB limit");

/** The body's bytes, read no further than one byte past the limit. */
async function readLimited(response: Response): Promise<Uint8Array> {
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > shaderByteLimit) {
      await reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return bytes;
}

export async function loadShaderSource(background: CustomBackground, signal?: AbortSignal): Promise<string> {
  if (background.background_type !== "shader") throw new Error("Custom background is not a shader");
  const source = background.source as { kind?: unknown; url?: unknown } | undefined;
  if (source?.kind === "url" && typeof source.url === "string") {
    const response = await fetch(source.url, { signal });
    if (!response.ok) throw new Error(`Shader request failed with HTTP ${response.status}`);
    const announced = Number(response.headers.get("content-length"));
    if (response.headers.has("content-length") && Number.isFinite(announced) && announced > shaderByteLimit) {
      await response.body?.cancel().catch(() => undefined);
      throw tooLarge();
    }
    const text = new TextDecoder().decode(await readLimited(response));
    if (new TextEncoder().encode(text).length > shaderByteLimit) throw tooLarge();
    return text;
  }
  const text = await callCommand("load_custom_background_shader", { id: background.id });
  if (typeof text !== "string") throw new Error("Custom background is not a shader");
  return text;
}

interface Screen {
  width: number;
  height: number;
}

/**
 * Nothing when the program's worst case fits the frame budget at `screen` (the surface's size) on
 * this device, and it compiles and links under WebGL 1, keeps its loops and size within the
 * limits, builds as the screen draws it and draws a probe in time; else the reason: the count's,
 * the compiler's, the linker's or the timing's text.
 */
export function testShader(text: string, screen: Screen = surfaceSize(), speed: () => DeviceSpeed | null = measuredDeviceSpeed): string | null {
  // Refused by its count before the compiler spends seconds on it. A program whose loops cannot
  // be counted is compiled first (its size is known), so a typo gets the compiler's words.
  const count = countProgram(assembleFragmentProgram(text));
  if (count.kind !== "uncounted") {
    const refusal = countRefusal(count, screen, speed);
    if (refusal !== null) return refusal;
  } else if (count.size > programSizeLimit) {
    return tooLargeText(count.size);
  }
  return compileUnderWebGL1(text, document.createElement("canvas")) ?? countRefusal(count, screen, speed) ?? buildAsDrawn(text, document.createElement("canvas"), screen, speed);
}

const tooLargeText = (size: number) => translate("playback.shader.tooLarge", { size: String(size), limit: String(programSizeLimit) });

/** The refusal a program's count calls for, or nothing when it fits. */
function countRefusal(count: ProgramCount, screen: Screen, speed: () => DeviceSpeed | null): string | null {
  if (count.kind === "unexpanded") return count.tooFar ? translate("playback.shader.expandsTooFar", { limit: String(programSizeLimit) }) : translate("playback.shader.directivesUnread");
  if (count.size > programSizeLimit) return tooLargeText(count.size);
  if (count.kind === "uncounted") return translate("playback.shader.loopsUncounted", { limit: String(loopIterationLimit) });
  if (count.iterations > loopIterationLimit) return translate("playback.shader.loopsTooLong", { iterations: iterationText(count.iterations), limit: String(loopIterationLimit) });
  const device = speed();
  if (device === null) return translate("playback.shader.webglUnavailable");
  const frameMs = count.work * screen.width * screen.height * device.msPerWorkPixel;
  const budgetMs = frameBudgetSeconds * 1000;
  if (frameMs <= budgetMs) return null;
  return translate("playback.shader.worstCaseTooSlow", {
    ms: iterationText(Math.ceil(frameMs)),
    width: String(screen.width),
    height: String(screen.height),
    limit: String(Math.round(budgetMs)),
  });
}

/** What the driver is handed instead of a fragment program the count refuses: builds at once. */
const refusedStandIn = "#version 300 es\nprecision highp float;\nout highp vec4 pc_fragColor;\nvoid main() { pc_fragColor = vec4(0.0); }\n";

/** Sides of the square probes, in pixels, each drawn only when the one before says it ends in time. */
const probeSides = [1, 4, 16, 64, 256];
/** The longest a probe may be expected to take, in milliseconds. */
const probeCapMs = 100;

/**
 * Draws the program into one pixel with the surface's own renderer and material: the renderer's
 * prefix and translation for WebGL 2 are what the screen gets, so a name that WebGL 2 reserves
 * fails here and not on the screen. Then times it (see above) and refuses one whose frame at the
 * screen's size would take longer than the budget.
 */
function buildAsDrawn(text: string, canvas: HTMLCanvasElement, screen: Screen, speed: () => DeviceSpeed | null): string | null {
  let renderer: ReturnType<typeof createSurfaceRenderer>;
  try {
    renderer = createSurfaceRenderer(canvas);
  } catch {
    return translate("playback.shader.webglUnavailable");
  }
  let failure: string | null = null;
  renderer.debug.onShaderError = (gl, program, vertex, fragment) => {
    failure ??= programFailure(gl, program, vertex, fragment);
  };
  const geometry = new PlaneGeometry(2, 2);
  const uniforms = newFloatUniforms();
  const assembled = assembleFragmentProgram(text);
  const material = surfaceMaterial(assembled, { ...uniforms, uWave: { value: null } });
  const mesh = new Mesh(geometry, material);
  mesh.frustumCulled = false;
  const scene = new Scene().add(mesh);
  const camera = new OrthographicCamera();
  const gl = renderer.getContext();
  // The renderer's prefix may choose other sections of the program (`__VERSION__` is 300 there,
  // and it defines names of its own): the text it hands the driver is counted before it is built.
  // Its own prefix is not held against the program's size.
  const handOver = gl.shaderSource.bind(gl);
  gl.shaderSource = (shader, source) => {
    if (failure === null && gl.getShaderParameter(shader, gl.SHADER_TYPE) === gl.FRAGMENT_SHADER) {
      const at = source.indexOf(assembled);
      const prefix = at > 0 ? (expandedTokenCount(source.slice(0, at)) ?? 0) : 0;
      failure = countRefusal(countProgram(source, prefix), screen, speed);
      if (failure !== null) source = refusedStandIn;
    }
    handOver(shader, source);
  };
  const timedDraw = (side: number) => {
    renderer.setSize(side, side, false);
    const start = performance.now();
    renderer.render(scene, camera);
    finishDrawing(gl);
    return performance.now() - start;
  };
  try {
    // Drawn first with no pixel let through: the GPU builds the program, and the draw's own cost
    // is measured without any pixel's.
    renderer.setScissorTest(true);
    renderer.setScissor(0, 0, 0, 0);
    timedDraw(1);
    const overhead = failure === null ? Math.min(timedDraw(1), timedDraw(1)) : 0;
    renderer.setScissorTest(false);
    const screenPixels = screen.width * screen.height;
    const budgetMs = frameBudgetSeconds * 1000;
    let frameMs = 0;
    for (const side of probeSides) {
      if (failure !== null || side * side > screenPixels) break;
      let took = timedDraw(side);
      // A quick draw twice, the quicker counting: one may be held up by anything else running.
      if (took < probeCapMs / 2) took = Math.min(took, timedDraw(side));
      frameMs = (Math.max(0, took - overhead) * screenPixels) / (side * side);
      if (gl.isContextLost()) failure = translate("playback.shader.drawFailed");
      const next = 4 * side;
      if ((frameMs * next * next) / screenPixels > probeCapMs) break;
    }
    if (failure === null && gl.isContextLost()) failure = translate("playback.shader.drawFailed");
    if (failure === null && frameMs > budgetMs) {
      failure = translate("playback.shader.drawsTooSlowly", {
        ms: String(Math.round(frameMs)),
        width: String(screen.width),
        height: String(screen.height),
        limit: String(Math.round(budgetMs)),
      });
    }
  } finally {
    material.dispose();
    geometry.dispose();
    renderer.dispose();
    renderer.forceContextLoss();
  }
  return failure;
}

function compileUnderWebGL1(text: string, canvas: HTMLCanvasElement): string | null {
  const gl = canvas.getContext("webgl");
  if (!gl) return translate("playback.shader.webglUnavailable");
  const release = () => gl.getExtension("WEBGL_lose_context")?.loseContext();
  const make = (type: number, source: string): WebGLShader | string => {
    const shader = gl.createShader(type);
    if (!shader) return translate("playback.shader.createError");
    gl.shaderSource(shader, `precision highp float;\n${source}`);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
      const log = gl.getShaderInfoLog(shader) ?? "";
      gl.deleteShader(shader);
      return log.trim() === "" ? translate("playback.shader.compilationFailed") : log;
    }
    return shader;
  };
  const vertex = make(gl.VERTEX_SHADER, ["attribute vec3 position;", "attribute vec2 uv;", vertexProgram].join("\n"));
  if (typeof vertex === "string") {
    release();
    return vertex;
  }
  const fragment = make(gl.FRAGMENT_SHADER, assembleFragmentProgram(text));
  if (typeof fragment === "string") {
    gl.deleteShader(vertex);
    release();
    return fragment;
  }
  const program = gl.createProgram();
  let failure: string | null = null;
  if (program) {
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      const log = gl.getProgramInfoLog(program) ?? "";
      failure = log.trim() === "" ? "Shader linking failed" : log;
    }
    gl.deleteProgram(program);
  } else {
    failure = "Shader linking failed";
  }
  gl.deleteShader(vertex);
  gl.deleteShader(fragment);
  release();
  return failure;
}

/** "Shader did not compile: " and the message, cut to 317 characters and "…" beyond 320. */
export function shaderFailureText(message: string): string {
  const shown = message.length > 320 ? `${message.slice(0, 317)}…` : message;
  return translate("playback.shader.compileError", { error: shown });
}

const customsOf = (config: AppConfig | undefined): CustomBackground[] =>
  Array.isArray(config?.custom_backgrounds) ? (config.custom_backgrounds as CustomBackground[]) : [];

/**
 * After an addition: a new shader that does not compile is removed again (the settings it leaves
 * are stored through `setConfig`) and the check fails with the compiler's text.
 */
export async function checkAddedBackground(
  before: readonly CustomBackground[],
  added: AppConfig,
  setConfig: (config: AppConfig) => void,
  test: (text: string) => string | null = testShader,
  load: (background: CustomBackground) => Promise<string> = (b) => loadShaderSource(b),
): Promise<AppConfig> {
  const known = new Set(before.map((b) => b.id));
  const fresh = customsOf(added).find((b) => !known.has(b.id));
  if (!fresh || fresh.background_type !== "shader") return added;
  const text = await load(fresh);
  const failure = test(text);
  if (failure === null) return added;
  const after = await callCommand("remove_custom_background", { id: fresh.id });
  setConfig(after);
  throw new Error(shaderFailureText(failure));
}
