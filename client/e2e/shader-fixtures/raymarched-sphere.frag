// A sphere raymarched in 64 steps, lit where the march meets it.
float sphere(vec3 p) { return length(p - vec3(0.0, 0.0, 3.0)) - (1.0 + 0.1 * sin(uTime)); }
vec3 normalAt(vec3 p) {
  vec2 e = vec2(0.001, 0.0);
  return normalize(vec3(sphere(p + e.xyy) - sphere(p - e.xyy), sphere(p + e.yxy) - sphere(p - e.yxy), sphere(p + e.yyx) - sphere(p - e.yyx)));
}
void main() {
  vec2 uv = (vUv - 0.5) * vec2(WIDESCREEN_RATIO, 1.0);
  vec3 dir = normalize(vec3(uv, 1.0));
  float t = 0.0;
  vec3 col = vec3(0.02, 0.02, 0.05);
  for (int i = 0; i < 64; i++) {
    vec3 p = dir * t;
    float d = sphere(p);
    if (d < 0.001) {
      float light = max(dot(normalAt(p), normalize(vec3(0.5, 0.8, -0.6))), 0.0);
      col = vec3(0.2, 0.4, 0.8) * light + 0.05;
      break;
    }
    t += d;
    if (t > 20.0) break;
  }
  gl_FragColor = vec4(linearToSRGB(col), 1.0);
}
