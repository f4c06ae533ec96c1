// The renderer and material of a drawing surface, made the same way for the screen and for the
// check of a user's shader, so that the check builds exactly the program the screen will draw.
import { LinearSRGBColorSpace, NoToneMapping, ShaderMaterial, WebGLRenderer, type IUniform } from "three";
import { vertexProgram } from "./programs";

/** A renderer on `canvas` as the surfaces use it: no tone mapping, no colour conversion. */
export function createSurfaceRenderer(canvas: HTMLCanvasElement | OffscreenCanvas): WebGLRenderer {
  const renderer = new WebGLRenderer({ canvas, powerPreference: "high-performance", antialias: false, alpha: false, depth: false, stencil: false });
  renderer.toneMapping = NoToneMapping;
  renderer.outputColorSpace = LinearSRGBColorSpace;
  return renderer;
}

export function surfaceMaterial(fragment: string, uniforms: Record<string, IUniform>): ShaderMaterial {
  return new ShaderMaterial({ vertexShader: vertexProgram, fragmentShader: fragment, uniforms });
}

/** What the driver says of a program that did not link: the first shader's log, else the link's. */
export function programFailure(gl: WebGLRenderingContext | WebGL2RenderingContext, program: WebGLProgram, vertex: WebGLShader, fragment: WebGLShader): string {
  for (const text of [gl.getShaderInfoLog(fragment), gl.getShaderInfoLog(vertex), gl.getProgramInfoLog(program)]) {
    if (text && text.trim() !== "") return text.trim();
  }
  return "Shader linking failed";
}
