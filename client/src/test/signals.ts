// Synthetic signals for the pitch and scoring tests and the benchmark: tones, noise and sung
// notes (a glottal pulse train through vowel formants, with vibrato, jitter and breath).

/** A small seeded generator, so every run hears the same noise. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

export type Wave = "sine" | "square" | "saw";

export function tone(wave: Wave, frequency: number, sampleRate: number, length: number, amplitude = 0.5): Float32Array {
  const out = new Float32Array(length);
  for (let i = 0; i < length; i++) {
    const phase = (i * frequency) / sampleRate;
    const frac = phase - Math.floor(phase);
    const x = wave === "sine" ? Math.sin(2 * Math.PI * phase) : wave === "square" ? (frac < 0.5 ? 1 : -1) : 2 * frac - 1;
    out[i] = amplitude * x;
  }
  return out;
}

export function whiteNoise(length: number, amplitude: number, seed = 7): Float32Array {
  const random = seededRandom(seed);
  const out = new Float32Array(length);
  for (let i = 0; i < length; i++) out[i] = amplitude * (2 * random() - 1);
  return out;
}

// A two-pole resonator at f with bandwidth bw, normalised to unit gain at its peak.
function resonate(input: Float32Array, f: number, bw: number, sampleRate: number): Float32Array {
  const r = Math.exp((-Math.PI * bw) / sampleRate);
  const a1 = 2 * r * Math.cos((2 * Math.PI * f) / sampleRate);
  const a2 = -r * r;
  const gain = 1 - r;
  const out = new Float32Array(input.length);
  let y1 = 0;
  let y2 = 0;
  for (let i = 0; i < input.length; i++) {
    const y = gain * input[i]! + a1 * y1 + a2 * y2;
    out[i] = y;
    y2 = y1;
    y1 = y;
  }
  return out;
}

export const vowels = {
  a: [
    [730, 90],
    [1090, 110],
    [2440, 170],
  ],
  i: [
    [270, 60],
    [2290, 100],
    [3010, 120],
  ],
  u: [
    [300, 60],
    [870, 90],
    [2240, 110],
  ],
} as const;

export interface SungNote {
  frequency: number;
  vowel?: keyof typeof vowels;
  vibratoCents?: number;
  vibratoHz?: number;
  jitter?: number;
  breath?: number;
  seed?: number;
}

/** A sung note: pulses at the (vibrato, jittered) pitch, shaped by three formants, plus breath. */
export function sungNote(note: SungNote, sampleRate: number, length: number): Float32Array {
  const random = seededRandom(note.seed ?? 11);
  const vibratoCents = note.vibratoCents ?? 40;
  const vibratoHz = note.vibratoHz ?? 5.5;
  const jitter = note.jitter ?? 0.005;
  const pulses = new Float32Array(length);
  let phase = 0;
  let periodJitter = 1;
  for (let i = 0; i < length; i++) {
    const t = i / sampleRate;
    const f = note.frequency * 2 ** ((vibratoCents * Math.sin(2 * Math.PI * vibratoHz * t)) / 1200) * periodJitter;
    phase += f / sampleRate;
    if (phase >= 1) {
      phase -= 1;
      periodJitter = 1 + jitter * (2 * random() - 1);
      pulses[i] = 1;
    }
  }
  // Glottal tilt: a gentle low-pass over the pulses.
  let tilt = 0;
  for (let i = 0; i < length; i++) {
    tilt = 0.9 * tilt + pulses[i]!;
    pulses[i] = tilt;
  }
  const out = new Float32Array(length);
  for (const [f, bw] of vowels[note.vowel ?? "a"]) {
    const band = resonate(pulses, f, bw, sampleRate);
    for (let i = 0; i < length; i++) out[i]! += band[i]!;
  }
  let peak = 0;
  for (let i = 0; i < length; i++) peak = Math.max(peak, Math.abs(out[i]!));
  const breath = note.breath ?? 0.02;
  for (let i = 0; i < length; i++) out[i] = (0.5 * out[i]!) / (peak || 1) + breath * (2 * random() - 1);
  return out;
}

/** Notes one after another, with silence where a frequency is null. */
export function sungMelody(
  notes: ReadonlyArray<{ frequency: number | null; seconds: number }>,
  sampleRate: number,
  options: Omit<SungNote, "frequency"> = {},
): Float32Array {
  const total = notes.reduce((sum, n) => sum + Math.round(n.seconds * sampleRate), 0);
  const out = new Float32Array(total);
  let at = 0;
  notes.forEach((n, index) => {
    const length = Math.round(n.seconds * sampleRate);
    if (n.frequency !== null) out.set(sungNote({ ...options, frequency: n.frequency, seed: index + 1 }, sampleRate, length), at);
    at += length;
  });
  return out;
}
