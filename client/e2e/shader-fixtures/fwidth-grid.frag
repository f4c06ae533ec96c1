// Grid lines of even width, drawn with the screen-space derivative.
void main() {
  vec2 g = vUv * 12.0 + vec2(uTime * 0.1, 0.0);
  vec2 w = fwidth(g);
  vec2 lines = smoothstep(vec2(0.0), w * 1.5, abs(fract(g - 0.5) - 0.5));
  float grid = 1.0 - min(lines.x, lines.y);
  gl_FragColor = vec4(linearToSRGB(vec3(0.05, 0.1, 0.2) + vec3(0.3, 0.6, 0.9) * grid), 1.0);
}
