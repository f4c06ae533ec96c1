// The fragment programs of the shader backgrounds. Every program is the shared header, the
// colour conversion and the noise functions, then a body: one of the built-in bodies below or a
// user's shader text. All colours are linear until the last step, which clamps, converts to sRGB
// and writes alpha 1.
import { builtInShaders } from "@/records/themes";

export const sharedHeader = `uniform float uTime;
uniform float uTimeFast;
uniform float uTimeSlow;
uniform float uAudioReactive;
uniform float uVolume;
uniform float uLow;
uniform float uMid;
uniform float uHigh;
uniform float uCentroid;
uniform float uPitch;
uniform float uEnergy;
uniform float uHue;
uniform float uFlow;
varying vec2 vUv;
const float WIDESCREEN_RATIO = 16.0 / 9.0;
const float TAU_2PI = 6.28318;
const float HUE_PALETTE_OFFSET_G = 2.094;
const float HUE_PALETTE_OFFSET_B = 4.188;
float audioGate(float v) { return v * uAudioReactive; }
float audioMul(float v) { return mix(1.0, v, uAudioReactive); }
mat2 audioRot(float angle) { return mat2(cos(angle), -sin(angle), sin(angle), cos(angle)); }
vec3 huePalette(float h) {
  return vec3(0.5 + 0.5 * cos(TAU_2PI * h), 0.5 + 0.5 * cos(TAU_2PI * h + HUE_PALETTE_OFFSET_G),
              0.5 + 0.5 * cos(TAU_2PI * h + HUE_PALETTE_OFFSET_B));
}`;

export const colourConversion = `const float SRGB_LINEAR_THRESHOLD = 0.0031308;
const float SRGB_LINEAR_SLOPE = 12.92;
const float SRGB_GAMMA_SCALE = 1.055;
const float SRGB_GAMMA_OFFSET = 0.055;
const float SRGB_GAMMA_EXP_INV = 1.0 / 2.4;
vec3 linearToSRGB(vec3 c) {
  vec3 low = c * SRGB_LINEAR_SLOPE;
  vec3 high = SRGB_GAMMA_SCALE * pow(max(c, vec3(0.0)), vec3(SRGB_GAMMA_EXP_INV)) - SRGB_GAMMA_OFFSET;
  return mix(high, low, vec3(lessThan(c, vec3(SRGB_LINEAR_THRESHOLD))));
}`;

export const noiseFunctions = `const float HASH_SIN_MUL = 43758.5453;
const vec2 HASH_SIN_K = vec2(127.1, 311.7);
const float HASH21_K = 0.1031;
const float HASH21_BIAS = 33.33;
const float HASH22_OFFSET = 17.31;
float hash(vec2 p) { return fract(sin(dot(p, HASH_SIN_K)) * HASH_SIN_MUL); }
float hash21(vec2 p) {
  vec3 q = fract(vec3(p.x, p.y, p.x) * HASH21_K);
  q += dot(q, q.yzx + HASH21_BIAS);
  return fract((q.x + q.y) * q.z);
}
vec2 hash22(vec2 p) { return vec2(hash21(p), hash21(p + HASH22_OFFSET)); }
float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float vnoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash21(i);
  float b = hash21(i + vec2(1.0, 0.0));
  float c = hash21(i + vec2(0.0, 1.0));
  float d = hash21(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}`;

/** Sets vUv and puts the 2 × 2 plane over the whole surface. */
export const vertexProgram = `varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.x, position.y, 0.0, 1.0);
}`;

export function assembleFragmentProgram(body: string): string {
  return [sharedHeader, colourConversion, noiseFunctions, body].join("\n");
}

// Pieces several bodies share. A reversed smoothstep (edge0 > edge1) is written as 1 minus the
// ordinary one, which is the same curve and defined in GLSL.
const centred = `vec2 p = vUv * 2.0 - 1.0;
  p.x *= WIDESCREEN_RATIO;`;
const finish = (max: string) => `gl_FragColor = vec4(linearToSRGB(clamp(col, 0.0, ${max})), 1.0);`;
const vignette = (r: string, s: string) => `col *= smoothstep(0.0, ${s}, 1.0 - length((vUv - 0.5) * ${r}));`;
const sideVignette = (w: string) => `col *= 0.85 + 0.15 * smoothstep(0.0, ${w}, vUv.x) * smoothstep(0.0, ${w}, 1.0 - vUv.x);`;
const fbm = (name: string, octaves: number, lacunarity: string, gain: string) => `float ${name}(vec2 q) {
  float amplitude = 0.5;
  float sum = 0.0;
  for (int i = 0; i < ${octaves}; i++) {
    sum += amplitude * noise(q);
    q *= ${lacunarity};
    amplitude *= ${gain};
  }
  return sum;
}`;

const plasma = `const int PALETTE_ITERATIONS = 3;
const float TIME_SCALE = 0.1;
const float FLOW_GAIN = 0.6;
const float HUE_SHIFT_GAIN = 1.4;
const float UV_FRACT_SCALE = 1.2;
const float UV_FRACT_OFFSET = 0.5;
const float ITER_PHASE_STEP = 0.4;
const vec3 PALETTE_BASE = vec3(0.03, 0.02, 0.06);
const vec3 PALETTE_AMPLITUDE = vec3(0.1, 0.1, 0.18);
const vec3 PALETTE_FREQUENCY = vec3(1.0, 1.0, 1.0);
const vec3 PALETTE_PHASE = vec3(0.263, 0.416, 0.557);
const float SHARPEN_FREQ = 5.0;
const float SHARPEN_DIVISOR = 5.0;
const float SHARPEN_NUMER = 0.006;
const float SHARPEN_POW = 1.05;
const float OUTPUT_SCALE = 0.45;
void main() {
  float t = uTimeFast * TIME_SCALE;
  ${centred}
  p = audioRot(audioGate(uFlow * FLOW_GAIN)) * p;
  vec2 p0 = p;
  float shift = audioGate(uHue * HUE_SHIFT_GAIN);
  vec3 col = vec3(0.0);
  for (int i = 0; i < PALETTE_ITERATIONS; i++) {
    p = fract(p * UV_FRACT_SCALE) - UV_FRACT_OFFSET;
    float d = length(p) * exp(-length(p0));
    vec3 c = PALETTE_BASE + PALETTE_AMPLITUDE *
             cos(TAU_2PI * (PALETTE_FREQUENCY * (length(p0) + float(i) * ITER_PHASE_STEP + t + shift) + PALETTE_PHASE));
    d = abs(sin(d * SHARPEN_FREQ + t) / SHARPEN_DIVISOR);
    d = pow(SHARPEN_NUMER / d, SHARPEN_POW);
    col += c * d;
  }
  col *= audioMul(0.95 + 0.3 * uEnergy);
  col *= OUTPUT_SCALE;
  ${finish("0.55")}
}`;

const waves = `const int WAVE_COUNT = 6;
const float TIME_SCALE = 0.4;
void main() {
  float t = uTimeFast * TIME_SCALE;
  ${centred}
  float s = audioMul(1.0 + 0.6 * uEnergy);
  float shift = audioGate(uHue * 2.6);
  float per = audioGate(uVolume * 0.6);
  vec3 col = vec3(0.0);
  for (int i = 0; i < WAVE_COUNT; i++) {
    float fi = float(i);
    float y = sin(p.x * (2.0 + 0.5 * fi) + t * (0.8 + 0.15 * fi) + 1.2 * fi) * 0.15;
    float d = abs(p.y - y - (fi - 2.5) * 0.2);
    float intensity = 0.012 / d * s;
    float h = fi / 6.0 + 0.05 * t + shift + 0.18 * fi * per;
    vec3 c = vec3(0.5 + 0.5 * cos(TAU_2PI * (h + 0.0)), 0.5 + 0.5 * cos(TAU_2PI * (h + 0.333)),
                  0.5 + 0.5 * cos(TAU_2PI * (h + 0.667)));
    col += c * intensity * 0.4;
  }
  col += vec3(0.02, 0.02, 0.06);
  ${finish("1.0")}
}`;

const nebula = `${fbm("fbm", 6, "2.2", "0.45")}
void main() {
  float t = uTimeFast * 0.06;
  vec2 q = vUv;
  q.x *= WIDESCREEN_RATIO;
  mat2 R = audioRot(audioGate(uFlow * 0.7));
  float scale = 2.5 + audioGate(uEnergy * 1.2);
  float F1 = fbm(q * scale + R * vec2(t, 0.4 * t));
  float F2 = fbm(q * 3.0 + R * vec2(-0.3 * t, 0.7 * t) + 0.5 * F1);
  float F3 = fbm(q * 1.8 - R * vec2(0.2 * t, -0.5 * t));
  float warm = mix(0.5, uCentroid, uAudioReactive);
  vec3 col = vec3(0.12, 0.03, 0.18) * F1 * 1.8 * (0.7 + 0.6 * warm) +
             vec3(0.02, 0.08, 0.12) * F2 * 1.5 * (1.3 - 0.6 * warm) + vec3(0.08, 0.04, 0.02) * F3 * 0.8;
  col += vec3(0.08, 0.04, 0.15) * smoothstep(0.45, 0.75, F1 * F2) * 0.3;
  col += huePalette(uHue) * 0.12 * audioGate(1.0);
  col *= audioMul(1.0 + 0.35 * uEnergy);
  ${vignette("1.6", "0.6")}
  ${finish("0.55")}
}`;

const starfield = `float starLayer(vec2 q, float scale, float brightness, float speed) {
  vec2 g = q * scale;
  vec2 cell = floor(g);
  vec2 local = fract(g) - 0.5;
  float stars = 0.0;
  for (int y = -1; y <= 1; y++) {
    for (int x = -1; x <= 1; x++) {
      vec2 offset = vec2(float(x), float(y));
      float rnd = hash21(cell + offset);
      vec2 position = vec2(hash21(cell + offset + 100.0) - 0.5, hash21(cell + offset + 200.0) - 0.5);
      float d = length(local - offset - 0.7 * position);
      float twinkle = sin(uTime * speed * (3.0 * rnd + 1.0) + rnd * TAU_2PI) * 0.5 + 0.5;
      float size = 0.03 * rnd + 0.008;
      stars += (1.0 - smoothstep(0.0, size, d)) * brightness * (0.5 + 0.5 * twinkle);
    }
  }
  return stars;
}
void main() {
  vec2 q = vUv;
  q.x *= WIDESCREEN_RATIO;
  vec2 drift = audioRot(audioGate(uFlow)) * vec2(0.008 * uTimeFast, 0.003 * uTimeFast);
  float stars = starLayer(q + drift * 1.0, 12.0, 0.6, 0.8) + starLayer(q + drift * 0.5, 24.0, 0.35, 1.2) +
                starLayer(q + drift * 0.2, 48.0, 0.15, 1.6);
  vec3 background = mix(vec3(0.01, 0.01, 0.04), vec3(0.04, 0.02, 0.06), q.y);
  background = mix(background, background * 0.88 + huePalette(uHue) * 0.025, audioGate(0.55));
  vec3 tint = mix(vec3(0.7, 0.8, 1.0), huePalette(uHue), audioGate(0.85));
  vec3 col = background + tint * stars * audioMul(1.0 + 0.4 * uEnergy);
  ${finish("0.7")}
}`;

const sonar = `void main() {
  ${centred}
  float dist = length(p);
  float angle = atan(p.y, p.x);
  float t = uTimeFast * 0.6;
  float w = pow(sin(11.0 * dist - 1.2 * t) * 0.5 + 0.5, 6.0);
  float halo = pow(sin(3.0 * dist - 0.4 * t) * 0.5 + 0.5, 3.0) * 0.3;
  w *= audioMul(1.0 + 0.6 * uVolume + 0.5 * uMid);
  float fade = 1.0 - smoothstep(0.0, 2.5, dist);
  w *= fade;
  halo *= fade;
  w *= sin(3.0 * angle + 0.2 * t) * 0.06 + 1.0;
  float warm = mix(0.5, uCentroid, uAudioReactive);
  vec3 base = mix(vec3(0.05, 0.18, 0.32), vec3(0.32, 0.18, 0.10), warm);
  base = mix(base, base * 0.5 + huePalette(uHue) * 0.3, audioGate(0.6));
  vec3 col = vec3(0.005, 0.01, 0.02) + base * w + vec3(0.04, 0.05, 0.10) * halo;
  ${vignette("1.5", "0.7")}
  ${finish("0.55")}
}`;

const voronoi = `void main() {
  ${centred}
  p = audioRot(audioGate(uFlow * 0.4)) * p;
  vec2 g = p * 3.0;
  vec2 cell = floor(g);
  vec2 local = fract(g);
  float m = 10.0;
  vec3 colourSum = vec3(0.0);
  float weightSum = 0.0;
  for (int y = -1; y <= 1; y++) {
    for (int x = -1; x <= 1; x++) {
      vec2 offset = vec2(float(x), float(y));
      vec2 n = cell + offset;
      vec2 r = hash22(n);
      vec2 point = offset + 0.5 + 0.4 * vec2(sin(uTimeSlow * (0.3 + 0.4 * r.x) + r.x * TAU_2PI),
                                            cos(uTimeSlow * (0.25 + 0.45 * r.y) + r.y * TAU_2PI));
      float d = length(local - point);
      m = min(m, d);
      vec3 cellColour = huePalette(uHue + 0.55 * hash21(n) - 0.05) * 0.34;
      float weight = exp(-8.0 * d);
      colourSum += cellColour * weight;
      weightSum += weight;
    }
  }
  vec3 c = colourSum / weightSum;
  c *= 1.0 + exp(-5.5 * m) * 0.32;
  float grain = vnoise(p * 18.0 + 0.05 * uTimeSlow) - 0.5;
  c *= 1.0 + 0.12 * grain;
  vec3 col = (vec3(0.015, 0.020, 0.034) + c) * audioMul(0.95 + 0.25 * uEnergy);
  ${vignette("1.6", "0.7")}
  ${finish("0.55")}
}`;

const vortex = `void main() {
  ${centred}
  float r = length(p);
  float a = atan(p.y, p.x);
  float t = uTimeFast * 0.6;
  a += audioGate(uFlow * 0.4);
  a += audioGate(uPitch * 0.6) * sin(4.0 * r - 0.5 * uTimeFast);
  float depth = 1.0 / max(r, 0.05);
  float b = pow(sin(2.5 * depth - t + 2.0 * a) * 0.5 + 0.5, 4.0 - audioGate(uEnergy * 2.5));
  float spokes = pow(sin(6.0 * a + 0.3 * t) * 0.5 + 0.5, 4.0) * 0.15;
  vec3 near = mix(vec3(0.10, 0.05, 0.18), vec3(0.20, 0.10, 0.06), audioGate(uCentroid));
  vec3 base = mix(near, vec3(0.005, 0.010, 0.025), smoothstep(0.0, 1.0, r));
  vec3 band = mix(vec3(0.12, 0.10, 0.22), vec3(0.18, 0.12, 0.16), audioGate(0.7));
  band = mix(band, band * 0.6 + huePalette(uHue) * 0.3, audioGate(0.5));
  float falloff = 1.0 - smoothstep(0.0, 2.0, r);
  vec3 col = base * 1.5 + band * b * falloff * audioMul(0.9 + 0.5 * uEnergy) + band * spokes * falloff * 0.4 +
             vec3(0.10, 0.06, 0.18) * exp(-4.0 * r) * 0.25;
  ${vignette("1.5", "0.6")}
  ${finish("0.6")}
}`;

// Six blobs, unrolled: GLSL ES 1.00 has no array initialisers.
const blobRows: [number, number, number, number][] = [
  [0.27, 0.34, 0.0, 1.2],
  [0.41, 0.22, 1.7, 4.4],
  [0.33, 0.45, 3.1, 0.5],
  [0.19, 0.31, 4.6, 2.8],
  [0.47, 0.18, 0.9, 5.7],
  [0.23, 0.38, 5.2, 3.6],
];
const blobRadii = ["B + L", "B + 0.85 * L", "B + M", "B + 0.85 * M", "0.85 * B + H", "0.85 * B + 0.85 * H"];
const glslFloat = (v: number) => (Number.isInteger(v) ? `${v}.0` : `${v}`);

const metaballs = `const int BLOB_COUNT = 6;
void addBlob(vec2 p, vec2 centre, float r, inout float field, inout vec2 gradient) {
  vec2 d = p - centre;
  float d2 = max(dot(d, d), 0.0001);
  field += r * r / d2;
  gradient += -2.0 * r * r * d / (d2 * d2);
}
void main() {
  ${centred}
  p = audioRot(audioGate(uFlow * 0.4)) * p;
  float t = uTimeSlow * 0.5;
  float B = 0.32;
  float L = audioGate(uLow * 0.20);
  float M = audioGate(uMid * 0.20);
  float H = audioGate(uHigh * 0.18);
  float field = 0.0;
  vec2 gradient = vec2(0.0);
${blobRows
  .map(
    ([kx, ky, ox, oy], i) =>
      `  addBlob(p, vec2(cos(t * ${glslFloat(kx)} + ${glslFloat(ox)}) * 1.1, sin(t * ${glslFloat(ky)} + ${glslFloat(oy)}) * 0.7), ${blobRadii[i]}, field, gradient);`,
  )
  .join("\n")}
  float surface = smoothstep(0.97, 1.03, field);
  float rim = 1.0 - smoothstep(0.0, 0.04, abs(field - 1.0));
  float interior = smoothstep(1.1, 1.6, field);
  float highlight = 0.0;
  if (length(gradient) > 0.0001) {
    highlight = pow(max(0.0, dot(normalize(gradient), normalize(vec2(0.6, 0.7)))), 4.0) * surface *
                (1.0 - smoothstep(1.4, 1.9, field));
  }
  vec3 fill = mix(vec3(0.10, 0.12, 0.22), vec3(0.18, 0.09, 0.24), audioGate(uCentroid));
  vec3 rimColour = mix(vec3(0.40, 0.42, 0.55), huePalette(uHue) * 0.55 + vec3(0.25, 0.22, 0.35), audioGate(0.7));
  vec3 col = vec3(0.010, 0.015, 0.030) + fill * surface * 0.7 + fill * interior * 0.35 +
             rimColour * rim * audioMul(1.0 + 0.4 * uEnergy) * 0.55 +
             vec3(0.55, 0.55, 0.65) * highlight * audioMul(0.9 + 0.5 * uEnergy);
  ${vignette("1.6", "0.7")}
  ${finish("0.65")}
}`;

const spectrum = `const float BAR_COUNT = 36.0;
${fbm("spFbm", 4, "2.0", "0.5")}
float spectrumHash(float x) { return fract(sin(x * 12.9898) * 43758.5453); }
void main() {
  float x = vUv.x;
  float y = vUv.y;
  float ts = uTimeSlow * 0.2;
  vec2 f = vec2(cos(0.4 * uFlow), sin(0.4 * uFlow));
  float F1 = spFbm(vec2(x, y) * 2.5 + f * ts);
  float F2 = spFbm(vec2(x, y) * 1.4 - f * ts * 0.6 + 0.4 * F1);
  vec3 plasma = mix(huePalette(uHue + 0.05) * 0.10, huePalette(uHue + 0.5) * 0.10, F2) * (0.4 + 0.4 * audioGate(1.0));
  vec3 background = vec3(0.005, 0.008, 0.020) + plasma;
  float k = floor(BAR_COUNT * x);
  float c = (k + 0.5) / BAR_COUNT;
  float lx = fract(BAR_COUNT * x);
  float inside = smoothstep(0.098, 0.122, lx) * (1.0 - smoothstep(0.878, 0.902, lx));
  float e = c < 0.5 ? mix(uLow, uMid, smoothstep(0.0, 1.0, 2.0 * c)) : mix(uMid, uHigh, smoothstep(0.0, 1.0, 2.0 * (c - 0.5)));
  float height = clamp(0.05 + 1.1 * e + audioGate(uVolume) * 0.20 +
                       audioGate(uVolume) * (sin(0.8 * uTimeSlow + spectrumHash(k) * TAU_2PI) * 0.5 + 0.5) * 0.10,
                       0.0, 0.95);
  float top = 0.92 * height;
  float fill = smoothstep(-0.005, 0.005, y) * (1.0 - smoothstep(top - 0.005, top + 0.005, y)) * inside;
  float yn = clamp(y / max(top, 0.001), 0.0, 1.0);
  vec3 barColour = mix(mix(vec3(0.10, 0.06, 0.18), vec3(0.30, 0.18, 0.10), yn),
                       mix(huePalette(uHue + 0.30 * c) * 0.40, huePalette(uHue + 0.30 * c + 0.12) * 0.55, yn),
                       0.5 + audioGate(0.3));
  float tipGlow = (1.0 - smoothstep(0.0, 0.025, abs(y - top))) * inside * smoothstep(0.0, 0.015, y);
  vec3 tipColour = mix(vec3(0.40, 0.36, 0.55), huePalette(uHue + 0.30 * c + 0.18) * 0.7, audioGate(0.6));
  float kd = k - floor(BAR_COUNT * uPitch);
  float pitchHighlight = exp(-kd * kd * 0.6) * audioGate(uVolume);
  vec3 col = background + barColour * fill * audioMul(0.9 + 0.45 * uEnergy) +
             tipColour * tipGlow * audioMul(0.9 + 0.45 * uEnergy) + vec3(0.32, 0.22, 0.50) * fill * pitchHighlight * 0.45;
  ${sideVignette("0.08")}
  ${finish("0.7")}
}`;

const oscilloscope = `uniform sampler2D uWave;
${fbm("oscFbm", 4, "2.0", "0.5")}
float sampleAmp(float s, float gain) {
  return clamp((texture2D(uWave, vec2(s, 0.5)).r * 2.0 - 1.0) * gain, -1.0, 1.0);
}
void trace(float amp, float y, out float core, out float glow) {
  float d = abs(y - (0.5 + 0.48 * amp));
  core = 1.0 - smoothstep(0.0, 0.004, d);
  glow = pow(1.0 - smoothstep(0.0, 0.07, d), 1.6);
}
void main() {
  float x = vUv.x;
  float y = vUv.y;
  float gain = 2.6 + audioGate(uVolume * 1.5);
  float green = (sampleAmp(x - 0.012, gain) + sampleAmp(x - 0.006, gain) + sampleAmp(x, gain) +
                 sampleAmp(x + 0.006, gain) + sampleAmp(x + 0.012, gain)) / 5.0;
  float red = sampleAmp(x - 0.010, gain);
  float blue = sampleAmp(x + 0.010, gain);
  float redCore; float redGlow; trace(red, y, redCore, redGlow);
  float greenCore; float greenGlow; trace(green, y, greenCore, greenGlow);
  float blueCore; float blueGlow; trace(blue, y, blueCore, blueGlow);
  float ts = uTimeSlow * 0.2;
  vec2 f = vec2(cos(0.5 * uFlow), sin(0.5 * uFlow));
  float F1 = oscFbm(vec2(x, y) * 3.0 + f * ts * 1.2);
  float F2 = oscFbm(vec2(x, y) * 1.6 - f * ts * 0.7 + 0.4 * F1);
  vec3 plasma = mix(huePalette(uHue) * 0.08, huePalette(uHue + 0.45) * 0.08, F2) *
                (0.45 + 0.55 * smoothstep(0.0, 0.85, length(vec2(x, y) - 0.5))) * (0.5 + 0.5 * audioGate(1.0));
  vec3 background = vec3(0.005, 0.008, 0.020) + plasma;
  float centreLine = 1.0 - smoothstep(0.0, 0.0015, abs(y - 0.5));
  vec3 lineHue = mix(vec3(0.30, 0.55, 0.80), huePalette(uHue + 0.05) * 0.7 + vec3(0.20, 0.30, 0.40), audioGate(0.7));
  float I = audioMul(0.9 + 0.4 * uEnergy);
  vec3 col = background + huePalette(uHue) * 0.5 * 0.08 * centreLine + vec3(0.55, 0.30, 0.45) * redGlow * 0.18 * I +
             vec3(0.30, 0.60, 0.55) * greenGlow * 0.22 * I + vec3(0.30, 0.40, 0.70) * blueGlow * 0.18 * I +
             lineHue * (redGlow + greenGlow + blueGlow) * 0.18 * I +
             vec3(0.92, 0.96, 1.0) * (redCore + greenCore + blueCore) * 0.50 * I;
  col *= 1.0 - 0.05 * (sin(600.0 * y) * 0.5 + 0.5);
  ${sideVignette("0.06")}
  ${finish("0.7")}
}`;

const pitchGuide = `const vec3 DEEP = vec3(0.006, 0.009, 0.025);
const vec3 BLUE = vec3(0.055, 0.16, 0.32);
const vec3 VIOLET = vec3(0.18, 0.07, 0.28);
float guideFbm(vec2 q) {
  float amplitude = 0.5;
  float sum = 0.0;
  for (int i = 0; i < 5; i++) {
    sum += amplitude * noise(q);
    q = q * 2.03 + vec2(1.7, -1.2);
    amplitude *= 0.5;
  }
  return sum;
}
void main() {
  ${centred}
  float audio = audioGate(0.7 * uEnergy + 0.5 * uVolume);
  float t = uTimeSlow * 0.16;
  vec2 drift = vec2(cos(0.7 * uFlow), sin(0.7 * uFlow));
  float A = guideFbm(1.15 * p + drift * t);
  float B = guideFbm(1.8 * p - vec2(drift.y, drift.x) * 0.7 * t + 0.45 * A);
  float ribbon1 = exp(-8.0 * abs(p.y - 0.24 * sin(1.25 * p.x + 2.0 * t + A)));
  float ribbon2 = exp(-10.0 * abs(p.y + 0.28 - 0.18 * sin(0.85 * p.x - 1.4 * t + B)));
  float horizon = exp(-3.5 * length(vec2(0.45 * p.x, 1.2 * p.y)));
  vec3 reactiveHue = huePalette(uHue + 0.16 * B);
  vec3 col = DEEP + mix(BLUE, reactiveHue * 0.24, audioGate(0.55)) * ribbon1 * (0.18 + 0.22 * audio) +
             VIOLET * ribbon2 * (0.16 + 0.18 * audio) + mix(BLUE, VIOLET, A) * horizon * (0.16 + 0.08 * audio) +
             reactiveHue * max(B - 0.58, 0.0) * 0.08 * audioMul(1.0 + uHigh);
  col *= 0.58 + 0.42 * (1.0 - smoothstep(0.25, 1.5, length(vec2(0.58 * p.x, 0.9 * p.y))));
  ${finish("0.62")}
}`;

const bodies: Record<(typeof builtInShaders)[number]["id"], string> = {
  plasma,
  waves,
  nebula,
  starfield,
  sonar,
  voronoi,
  vortex,
  metaballs,
  spectrum,
  oscilloscope,
  "pitch-guide": pitchGuide,
};

/** The body of the built-in shader at `index` of the catalogue (plasma for an unknown one). */
export function builtInBody(index: number): string {
  const entry = builtInShaders[index] ?? builtInShaders[0];
  return bodies[entry.id];
}
