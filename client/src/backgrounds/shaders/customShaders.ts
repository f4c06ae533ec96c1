// A user's own shader: its text (managed file or link), the compile test on a WebGL 1 context of
// its own, and the check after adding one, which takes a shader that does not compile out again.
import { translate } from "@/i18n/core";
import type { CustomBackground } from "@/records/themes";
import type { AppConfig } from "@/records/types";
import { callCommand } from "@/transport/transport";
import { assembleFragmentProgram, vertexProgram } from "./programs";

export const shaderByteLimit = 256 * 1024;

export async function loadShaderSource(background: CustomBackground, signal?: AbortSignal): Promise<string> {
  if (background.background_type !== "shader") throw new Error("Custom background is not a shader");
  const source = background.source as { kind?: unknown; url?: unknown } | undefined;
  if (source?.kind === "url" && typeof source.url === "string") {
    const response = await fetch(source.url, { signal });
    if (!response.ok) throw new Error(`Shader request failed with HTTP ${response.status}`);
    const announced = Number(response.headers.get("content-length"));
    if (response.headers.has("content-length") && Number.isFinite(announced) && announced > shaderByteLimit) {
      throw new Error("Shader exceeds 256 KiB limit");
    }
    const text = await response.text();
    if (new TextEncoder().encode(text).length > shaderByteLimit) throw new Error("Shader exceeds 256 KiB limit");
    return text;
  }
  const text = await callCommand("load_custom_background_shader", { id: background.id });
  if (typeof text !== "string") throw new Error("Custom background is not a shader");
  return text;
}

/** Nothing when the program compiles and links, else the compiler's or linker's text. */
export function testShader(text: string, canvas: HTMLCanvasElement = document.createElement("canvas")): string | null {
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
