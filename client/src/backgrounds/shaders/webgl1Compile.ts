// A user's fragment program compiled and linked as WebGL 1 builds it (GLSL ES 1.00), beside the
// surface's own vertex program: a shader must build there too, not only as the screen draws it.
import { translate } from "@/i18n/core";
import { vertexProgram } from "./programs";

/** Compiles and links `fragment` (the text preprocessed for GLSL ES 1.00) under WebGL 1. */
export function compileUnderWebGL1(fragment: string, canvas: HTMLCanvasElement): string | null {
  const gl = canvas.getContext("webgl");
  if (!gl) return translate("playback.shader.webglUnavailable");
  // Derivatives (`fwidth`, `dFdx`) need their extension under GLSL ES 1.00, enabled before any
  // other line: the screen's GLSL ES 3.00 has them built in.
  const derivatives = gl.getExtension("OES_standard_derivatives") ? "#extension GL_OES_standard_derivatives : enable\n" : "";
  const release = () => gl.getExtension("WEBGL_lose_context")?.loseContext();
  const make = (type: number, source: string, extensions = ""): WebGLShader | string => {
    const shader = gl.createShader(type);
    if (!shader) return translate("playback.shader.createError");
    gl.shaderSource(shader, `${extensions}precision highp float;\n${source}`);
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
  const built = make(gl.FRAGMENT_SHADER, fragment, derivatives);
  if (typeof built === "string") {
    gl.deleteShader(vertex);
    release();
    return built;
  }
  const program = gl.createProgram();
  let failure: string | null = null;
  if (program) {
    gl.attachShader(program, vertex);
    gl.attachShader(program, built);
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
  gl.deleteShader(built);
  release();
  return failure;
}
