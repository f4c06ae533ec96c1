// The plasma shader: the first built-in background and the fallback of every other one. Plain
// WebGL 1 with one full-screen triangle pair; it reports ready on the frame after it is set up.
import { useEffect, useRef } from "react";
import { translate } from "@/i18n/core";
import { useBackgroundLifecycle } from "./BackgroundLifecycle";

const vertexSource = `attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }`;
const fragmentSource = `precision mediump float;
uniform vec2 size; uniform float time;
void main() {
  vec2 uv = gl_FragCoord.xy / size.y;
  float t = time * 0.35;
  float v = sin(uv.x * 6.0 + t) + sin(uv.y * 5.0 - t * 1.3)
          + sin((uv.x + uv.y) * 4.0 + t * 0.7) + sin(length(uv - vec2(0.9, 0.5)) * 9.0 - t * 1.6);
  vec3 c = 0.5 + 0.5 * cos(v * 1.2 + vec3(0.0, 2.1, 4.2) + t * 0.2);
  gl_FragColor = vec4(c * 0.42, 1.0);
}`;

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error(translate("playback.shader.createError"));
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(translate("playback.shader.compileError", { error: gl.getShaderInfoLog(shader) ?? "" }));
  return shader;
}

/** `lenient`: the fallback itself never fails; without WebGL it stays a dark backdrop. */
export function PlasmaBackground({ lenient = false }: { lenient?: boolean }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const { ready, failed } = useBackgroundLifecycle();

  useEffect(() => {
    const el = canvas.current;
    let frame = 0;
    const gl = el?.getContext("webgl") ?? null;
    try {
      if (!el || !gl) throw new Error(translate("playback.shader.webglUnavailable"));
      const program = gl.createProgram();
      if (!program) throw new Error(translate("playback.shader.createError"));
      gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, vertexSource));
      gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, fragmentSource));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(translate("playback.shader.compileError", { error: gl.getProgramInfoLog(program) ?? "" }));
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
      const where = gl.getAttribLocation(program, "p");
      gl.enableVertexAttribArray(where);
      gl.vertexAttribPointer(where, 2, gl.FLOAT, false, 0, 0);
      const size = gl.getUniformLocation(program, "size");
      const time = gl.getUniformLocation(program, "time");
      const reduced = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
      const began = performance.now();
      let first = true;
      const draw = () => {
        const width = Math.max(1, Math.floor(el.clientWidth * Math.min(devicePixelRatio, 1.5)));
        const height = Math.max(1, Math.floor(el.clientHeight * Math.min(devicePixelRatio, 1.5)));
        if (el.width !== width || el.height !== height) {
          el.width = width;
          el.height = height;
        }
        gl.viewport(0, 0, width, height);
        gl.uniform2f(size, width, height);
        gl.uniform1f(time, reduced ? 0 : (performance.now() - began) / 1000);
        gl.drawArrays(gl.TRIANGLES, 0, 6);
        if (!first) ready();
        first = false;
        frame = requestAnimationFrame(draw);
      };
      frame = requestAnimationFrame(draw);
    } catch (error) {
      if (lenient) ready();
      else failed(error instanceof Error ? error.message : String(error));
    }
    return () => cancelAnimationFrame(frame);
  }, [failed, lenient, ready]);

  return <canvas ref={canvas} className="background-canvas" aria-hidden />;
}
