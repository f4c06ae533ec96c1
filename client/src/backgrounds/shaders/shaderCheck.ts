// The check of a user's own shader before it is drawn, and after adding one, which takes a shader
// that fails it out again. The check first counts the program, off the page's thread, as the
// screen's compiler gets it (the text preprocessed here is what the driver is handed): its size
// once inlined, its loops (each of a form that ends after a count known before it runs) and its
// worst-case work per pixel, which with this device's measured speed bounds what a frame at the
// screen's size may cost. Then it compiles the shader under WebGL 1, builds the counted text with
// the surface's renderer, and draws it at growing small sizes, timed to the end of each draw. A
// draw cannot be stopped once sent, so each size is drawn only when the one before and the count
// both say it ends well within the budget.
import { translate } from "@/i18n/core";
import type { CustomBackground } from "@/records/themes";
import type { AppConfig } from "@/records/types";
import { callCommand } from "@/transport/transport";
import { countOffPage } from "./countOffPage";
import { deviceSpeed as measuredDeviceSpeed, type Fits, type Reference } from "./deviceSpeed";
import { countRefusal, frameBudgetSeconds, worstFrameMs, type DeviceSpeed, type ProgramCount, type Screen } from "./programCount";
import { assembleFragmentProgram } from "./programs";
import { loadShaderSource } from "./shaderSource";
import { surfaceSize } from "./surfaceRenderer";
import { quickestDraw, timedDrawing } from "./timedDraw";
import { compileUnderWebGL1 } from "./webgl1Compile";

/**
 * A shader that passed its check: the fragment program the screen draws, as counted, and its
 * worst case per pixel on this device in milliseconds (null when not known).
 */
export type ShaderCheck = { fragment: string; worstMsPerPixel: number | null } | { failure: string };

/**
 * The fragment program to draw when the program's worst case fits the frame budget at `screen`
 * (the surface's size) on this device, and it compiles and links under WebGL 1, keeps its loops
 * and size within the limits, builds as the screen draws it and draws a probe in time; else the
 * reason: the count's, the compiler's, the linker's or the timing's text.
 */
export async function checkShader(text: string, screen: Screen = surfaceSize(), speed: (reference: Reference, fits?: Fits) => Promise<DeviceSpeed | null> = measuredDeviceSpeed): Promise<ShaderCheck> {
  const { count, webgl1, reference } = await countOffPage(assembleFragmentProgram(text));
  // Refused by its count before the compiler spends seconds on it: a program the preprocessor
  // cannot finish (for either version) is never built. A program whose loops cannot be counted,
  // or that could not be parsed, is compiled first, so a typo gets the compiler's words. Each step
  // that holds the page (a build, the probes) is a task of its own, so that the page answers in
  // between.
  if (count.kind === "unexpanded") return { failure: countRefusal(count, screen, null)! };
  if (webgl1.kind === "unexpanded") return { failure: countRefusal(webgl1, screen, null)! };
  if (count.kind === "counted") {
    await nextTask();
    // The speed is measured again, spread over time, before a shader is refused by it.
    const fits = (device: DeviceSpeed) => worstFrameMs(count, screen, device) <= frameBudgetSeconds * 1000;
    const refusal = countRefusal(count, screen, await speed(reference, fits));
    if (refusal !== null) return { failure: refusal };
  }
  await nextTask();
  const compiled = compileUnderWebGL1(webgl1.text, document.createElement("canvas"));
  if (compiled !== null) return { failure: compiled };
  await nextTask();
  if (count.kind !== "counted") return { failure: screenCompileFailure(count.text, document.createElement("canvas")) ?? countRefusal(count, screen, null)! };
  const device = await speed(reference);
  const failure = await buildAsDrawn(count, document.createElement("canvas"), screen, device);
  return failure !== null ? { failure } : { fragment: count.text, worstMsPerPixel: device === null ? null : worstFrameMs(count, { width: 1, height: 1 }, device) };
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Nothing when the shader passes its check (see `checkShader`), else the reason. */
export async function testShader(text: string): Promise<string | null> {
  const check = await checkShader(text);
  return "failure" in check ? check.failure : null;
}

/** What the driver is handed instead of a fragment program that must not be built: builds at once. */
const refusedStandIn = "#version 300 es\nprecision highp float;\nout highp vec4 pc_fragColor;\nvoid main() { pc_fragColor = vec4(0.0); }\n";

/** The screen's compiler's words on `fragment` (built, never drawn); null when it builds. */
function screenCompileFailure(fragment: string, canvas: HTMLCanvasElement): string | null {
  const drawing = timedDrawing(canvas, fragment);
  if (!drawing) return translate("playback.shader.webglUnavailable");
  try {
    drawing.draw(1, 1, 0);
    return drawing.failure();
  } finally {
    drawing.dispose();
  }
}

/** Sides of the square probes, in pixels. */
const probeSides = [1, 4, 16, 64, 256];
/** The longest a probe may be expected to take, in milliseconds. */
const probeCapMs = 100;

/**
 * Builds the counted text with the surface's own renderer and material, as the screen will: a
 * name that WebGL 2 reserves fails here, and a renderer that changed the text on its way (it has
 * steps of its own for some lines) gets a stand-in instead, since what it built was not counted.
 * Then draws probes (see above) and refuses a program whose frame at the screen's size would take
 * longer than the budget.
 */
async function buildAsDrawn(count: Extract<ProgramCount, { kind: "counted" }>, canvas: HTMLCanvasElement, screen: Screen, speed: DeviceSpeed | null): Promise<string | null> {
  let changed = false;
  const drawing = timedDrawing(canvas, count.text, {
    handOver: (source) => {
      if (source.endsWith(count.text)) return source;
      changed = true;
      return refusedStandIn;
    },
  });
  if (!drawing) return translate("playback.shader.webglUnavailable");
  try {
    // Drawn first with no pixel let through: the GPU builds the program, and the draw's own cost
    // is measured without any pixel's.
    drawing.draw(1, 1, 0);
    if (changed) return translate("playback.shader.directivesUnread");
    if (drawing.failure() !== null) return drawing.failure();
    await nextTask();
    const overhead = drawing.overhead(1, 1);
    const screenPixels = screen.width * screen.height;
    const budgetMs = frameBudgetSeconds * 1000;
    let frameMs = 0;
    for (const side of probeSides) {
      if (side * side > screenPixels) break;
      await nextTask();
      const frameAt = (ms: number) => (Math.max(0, ms - overhead) * screenPixels) / (side * side);
      // Drawn again, a little later each time, only while the quickest so far says too slow.
      frameMs = frameAt(await quickestDraw(() => drawing.draw(side, side), (ms) => frameAt(ms) <= budgetMs));
      if (drawing.lost()) return translate("playback.shader.drawFailed");
      // The next size only when both this draw and the count say it ends well within the cap.
      const next = { width: 4 * side, height: 4 * side };
      if ((frameMs * next.width * next.height) / screenPixels > probeCapMs) break;
      if (speed !== null && worstFrameMs(count, next, speed) > probeCapMs) break;
    }
    if (drawing.lost()) return translate("playback.shader.drawFailed");
    if (frameMs > budgetMs) {
      return translate("playback.shader.drawsTooSlowly", {
        ms: String(Math.round(frameMs)),
        width: String(screen.width),
        height: String(screen.height),
        limit: String(Math.round(budgetMs)),
      });
    }
    return null;
  } finally {
    drawing.dispose();
  }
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
  test: (text: string) => Promise<string | null> = testShader,
  load: (background: CustomBackground) => Promise<string> = (b) => loadShaderSource(b),
): Promise<AppConfig> {
  const known = new Set(before.map((b) => b.id));
  const fresh = customsOf(added).find((b) => !known.has(b.id));
  if (!fresh || fresh.background_type !== "shader") return added;
  const text = await load(fresh);
  const failure = await test(text);
  if (failure === null) return added;
  const after = await callCommand("remove_custom_background", { id: fresh.id });
  setConfig(after);
  throw new Error(shaderFailureText(failure));
}
