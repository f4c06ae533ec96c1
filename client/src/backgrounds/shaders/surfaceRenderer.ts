// The renderer and material of a drawing surface, made the same way for the screen and for the
// check of a user's shader, so that the check builds exactly the program the screen will draw.
import { ClampToEdgeWrapping, DataTexture, LinearFilter, LinearSRGBColorSpace, NoToneMapping, RedFormat, ShaderMaterial, UnsignedByteType, WebGLRenderer, type IUniform } from "three";
import { waveTexels } from "./frameUpdate";
import { vertexProgram } from "./programs";

/** The size a surface is drawn at: the window's, or the screen's when larger (full screen). */
export function surfaceSize(): { width: number; height: number } {
  return { width: Math.max(window.innerWidth, window.screen?.width ?? 0, 1), height: Math.max(window.innerHeight, window.screen?.height ?? 0, 1) };
}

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

/** The waveform's texture over `wave`: one red byte a texel, filtered linearly, clamped at the edges. */
export function newWaveTexture(wave: Uint8Array): DataTexture {
  const texture = new DataTexture(wave, waveTexels, 1, RedFormat, UnsignedByteType);
  texture.magFilter = LinearFilter;
  texture.minFilter = LinearFilter;
  texture.wrapS = ClampToEdgeWrapping;
  texture.wrapT = ClampToEdgeWrapping;
  texture.needsUpdate = true;
  return texture;
}
