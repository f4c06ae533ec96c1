import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { goertzelMagnitude, measureMicLatency } from "./latency";
import { publishMicSamples, type MicTransport } from "./micTransport";
import { tone } from "@/test/signals";

const rate = 48000;
const quiet = () => new Float32Array(512);
const beep = (amplitude: number) => tone("sine", 1000, rate, 512, amplitude);

describe("goertzelMagnitude", () => {
  it("measures the amplitude of a sine at its frequency", () => {
    expect(goertzelMagnitude(tone("sine", 1000, rate, 4800, 0.3), rate, 1000)).toBeCloseTo(0.3, 2);
    expect(goertzelMagnitude(tone("sine", 300, rate, 4800, 0.3), rate, 1000)).toBeLessThan(0.01);
    expect(goertzelMagnitude([], rate, 1000)).toBe(0);
    expect(goertzelMagnitude([1, 2], 0, 1000)).toBe(0);
  });
});

describe("measureMicLatency", () => {
  let clock = 0;
  let toneAt = 0;
  const stopCapture = vi.fn(async () => undefined);
  const transport = {
    startCapture: vi.fn(async () => "Mic"),
    stopCapture,
    setMonitoring: vi.fn(async () => undefined),
  } as unknown as MicTransport;
  const close = vi.fn(async () => undefined);
  const deps = () => ({
    transport,
    now: () => clock,
    primeAudioOutput: async () => ({ close }) as unknown as AudioContext,
    scheduleLatencyTone: async () => {
      toneAt = clock + 120;
      return toneAt;
    },
  });

  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
    toneAt = 0;
  });
  afterEach(() => vi.useRealTimers());

  // One block every 10 ms: `sound` says what the microphone hears at that moment.
  async function run(sound: (ms: number) => Float32Array, until = 2400) {
    const result = measureMicLatency("WASAPI:x", deps());
    const outcome = result.then(
      (value) => ({ value }),
      (error: Error) => ({ error: error.message }),
    );
    await vi.advanceTimersByTimeAsync(0);
    for (; clock < until; clock += 10) {
      publishMicSamples("latency-test", { sample_rate: rate, samples: sound(clock) });
      await vi.advanceTimersByTimeAsync(10);
    }
    return outcome;
  }

  it("measures from the beep's scheduled start to the first block that carries it", async () => {
    const outcome = await run((ms) => (toneAt > 0 && ms >= toneAt + 90 ? beep(0.2) : quiet()));
    expect(outcome).toEqual({ value: 0.09 });
    expect(stopCapture).toHaveBeenCalledWith("latency-test");
    expect(close).toHaveBeenCalled();
  });

  it("lets a hum set the threshold, so only a louder beep ends the test", async () => {
    const outcome = await run((ms) => (toneAt > 0 && ms >= toneAt + 60 ? beep(0.5) : beep(0.1)));
    expect(outcome).toEqual({ value: 0.06 });
  });

  it("ignores loud blocks before the beep's start", async () => {
    const outcome = await run((ms) => (toneAt > 0 && ms < toneAt ? beep(0.9) : toneAt > 0 && ms >= toneAt + 40 ? beep(0.9) : quiet()));
    expect(outcome).toEqual({ value: 0.04 });
  });

  it.each([
    ["a muted microphone", () => quiet()],
    ["a beep heard only after the 0.5 s cap", (ms: number) => (toneAt > 0 && ms >= toneAt + 700 ? beep(0.5) : quiet())],
  ])("fails for %s", async (_name, sound) => {
    const outcome = await run(sound);
    expect(outcome).toEqual({
      error:
        "The selected mic did not detect the test tone. Confirm it with the mic test, then increase speaker volume or move the mic closer.",
    });
  });

  it("needs a baseline before it plays the beep", async () => {
    // No block arrives at all: no beep is scheduled and the test runs into its time-out.
    const schedule = vi.fn(async () => 0);
    const result = measureMicLatency(null, { ...deps(), scheduleLatencyTone: schedule });
    const outcome = result.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(2300);
    expect(await outcome).toMatch(/did not detect the test tone/);
    expect(schedule).not.toHaveBeenCalled();
  });

  it("passes a failed capture start on", async () => {
    const failing = { ...transport, startCapture: vi.fn(async () => Promise.reject(new Error("No default microphone found"))) };
    await expect(measureMicLatency(null, { ...deps(), transport: failing as MicTransport })).rejects.toThrow("No default microphone found");
  });
});
