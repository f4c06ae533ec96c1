import { describe, expect, it } from "vitest";
import { createPitchDetector, detectPitch, frameSize, hzToMidi, noteName, pitchClass, SampleRing } from "./pitch";
import { sungNote, tone, vowels, whiteNoise } from "@/test/signals";

const detector = createPitchDetector();
const cents = (a: number, b: number) => 1200 * Math.log2(a / b);
const frameOf = (signal: Float32Array, start = 0) => signal.slice(start, start + frameSize);

describe("detectPitch", () => {
  const sines = [82, 110, 147, 196, 262, 330, 440, 587, 784, 990];
  it.each([44100, 48000])("finds sines from 82 to 990 Hz within 10 cents at %i Hz", (rate) => {
    for (const f of sines) {
      const pitch = detectPitch(detector, frameOf(tone("sine", f, rate, frameSize)), rate);
      expect(pitch, `${f} Hz`).not.toBeNull();
      expect(Math.abs(cents(pitch!, f)), `${f} Hz`).toBeLessThan(10);
    }
  });

  it.each([
    ["silence", new Float32Array(frameSize)],
    ["RMS 0.004", tone("sine", 440, 48000, frameSize, 0.004 * Math.SQRT2)],
    ["white noise", whiteNoise(frameSize, 0.3)],
    ["60 Hz", tone("sine", 60, 48000, frameSize)],
    ["1200 Hz", tone("sine", 1200, 48000, frameSize)],
  ])("gives none for %s", (_name, frame) => {
    expect(detectPitch(detector, frame, 48000)).toBeNull();
  });

  it.each(["square", "saw"] as const)("follows a %s wave without octave jumps", (wave) => {
    for (const f of [98, 147, 220, 330, 440, 660]) {
      const signal = tone(wave, f, 48000, 48000);
      for (let start = 0; start + frameSize <= signal.length; start += 4096) {
        const pitch = detectPitch(detector, frameOf(signal, start), 48000);
        expect(pitch, `${wave} ${f} Hz at ${start}`).not.toBeNull();
        expect(Math.abs(cents(pitch!, f)), `${wave} ${f} Hz at ${start}`).toBeLessThan(50);
      }
    }
  });

  it("names the pitch class of sung notes on at least 95 % of frames", { timeout: 30000 }, () => {
    const notes = [
      { frequency: 98, vowel: "a" },
      { frequency: 131, vowel: "u" },
      { frequency: 196, vowel: "a" },
      { frequency: 262, vowel: "i" },
      { frequency: 349, vowel: "a" },
      { frequency: 440, vowel: "u" },
      { frequency: 587, vowel: "a" },
      { frequency: 784, vowel: "a" },
    ] as const;
    for (const rate of [44100, 48000]) {
      for (const [index, note] of notes.entries()) {
        const signal = sungNote({ frequency: note.frequency, vowel: note.vowel as keyof typeof vowels, seed: index + 3 }, rate, rate);
        let right = 0;
        let frames = 0;
        for (let start = 0; start + frameSize <= signal.length; start += 1024) {
          frames++;
          const pitch = detectPitch(detector, frameOf(signal, start), rate);
          if (pitch !== null && pitchClass(pitch) === pitchClass(note.frequency)) right++;
        }
        expect(right / frames, `${note.frequency} Hz /${note.vowel}/ at ${rate} Hz`).toBeGreaterThanOrEqual(0.95);
      }
    }
  });

  it("insists on whole frames", () => {
    expect(() => detectPitch(detector, new Float32Array(1024), 48000)).toThrow("2048");
  });
});

describe("note numbers", () => {
  it("maps frequencies to MIDI notes and names", () => {
    expect(hzToMidi(440)).toBe(69);
    expect(hzToMidi(261.63)).toBeCloseTo(60, 2);
    expect(pitchClass(277.18)).toBe(1);
    expect(noteName(pitchClass(277.18))).toBe("C♯");
    expect(noteName(pitchClass(440))).toBe("A");
  });
});

describe("SampleRing", () => {
  it("keeps the newest samples and reads them oldest first across the wrap", () => {
    const ring = new SampleRing(4096);
    const out = new Float32Array(2048);
    expect(ring.readMostRecent(out)).toBe(false);
    for (let i = 1; i <= 5000; i += 500) ring.push(Array.from({ length: 500 }, (_, k) => i + k));
    expect(ring.size()).toBe(4096);
    expect(ring.readMostRecent(out)).toBe(true);
    expect(out[0]).toBe(2953);
    expect(out[2047]).toBe(5000);
    expect(ring.readMostRecent(new Float32Array(5000))).toBe(false);
    ring.reset();
    expect(ring.size()).toBe(0);
  });
});
