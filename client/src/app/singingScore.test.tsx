// The score of a whole song as the singing screen keeps it: the stem player's clock ticks the
// scorer of a player slot while the page draws its frames unevenly, as a loaded machine without a
// graphics card does: frames 150 to 450 ms apart, with the page's timers running meanwhile (the
// drawing waits on the graphics) or stalled with them (the page's thread is busy).
import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { usePitchScoring, type ScoringSource } from "@/microphones/hooks";
import type { Pitch } from "@/microphones/pitch";
import { fakeAudioWorld } from "@/playback/engine/fakeAudio";
import { StemPlayer } from "@/playback/engine/stemPlayer";
import { sungMelody } from "@/test/signals";

const rate = 48000;
const melody = [
  { frequency: null, seconds: 1.0 },
  { frequency: 220, seconds: 2.0 },
  { frequency: null, seconds: 0.5 },
  { frequency: 262, seconds: 2.0 },
  { frequency: 294, seconds: 2.0 },
  { frequency: null, seconds: 0.5 },
  { frequency: 247, seconds: 2.0 },
  { frequency: null, seconds: 1.0 },
];
const length = melody.reduce((sum, note) => sum + note.seconds, 0);
const samples = sungMelody(melody, rate, { vibratoCents: 0 });
const vocals = { numberOfChannels: 1, sampleRate: rate, length: samples.length, duration: length, getChannelData: () => samples } as unknown as AudioBuffer;

/** The note sung at t, or null in a rest. */
function noteAt(t: number): number | null {
  let from = 0;
  for (const note of melody) {
    if (t < from + note.seconds) return note.frequency;
    from += note.seconds;
  }
  return null;
}

// Gaps between the page's frames, in seconds of audio, repeated through the song.
const unevenFrames = [0.016, 0.15, 0.016, 0.3, 0.12, 0.016, 0.45, 0.2];

/**
 * Sings the song through to its end with the singer's pitch at `ratio` times the note (null:
 * silent), the page's frames `gaps` apart; with `timers`, the page's 33 ms timers run between the
 * frames, and the singer's pitch is renewed at each of them. The song starts once the pre-pass of
 * its reference is done, or with `prepassDoneAt`, before: the pre-pass ends at that song time.
 */
async function singThrough(ratio: number | null, gaps: number[], timers: boolean, prepassDoneAt = 0): Promise<number> {
  const world = fakeAudioWorld();
  world.media.set("inst", { duration: length });
  world.media.set("voc", { duration: length });
  const player = new StemPlayer(world.env, { guide: 0.3, master: 1 });
  await player.load("hash", { getAudioPaths: async () => ({ instrumental: "inst", vocals: "voc" }) });
  const source: ScoringSource = {
    isReady: true,
    duration: length,
    getReferenceBuffer: () => vocals,
    subscribe: (listener) => player.subscribeTicks(listener),
  };
  const singer = (t: number): Pitch => {
    const note = noteAt(t);
    return ratio === null || note === null ? null : note * ratio;
  };
  const hook = renderHook(({ pitch }: { pitch: Pitch }) => usePitchScoring(source, pitch, 0), { initialProps: { pitch: singer(0) } });
  const prepassDone = () => waitFor(() => expect(hook.result.current.series.referenceTrack).not.toBeNull());
  if (prepassDoneAt === 0) await prepassDone();
  player.play();
  let waiting = prepassDoneAt > 0;
  for (let k = 0; player.getCurrentTime() < length; k++) {
    // The frames so far ran in one task: the pre-pass answers only now, at this song time.
    if (waiting && player.getCurrentTime() >= prepassDoneAt) {
      await prepassDone();
      waiting = false;
    }
    let gap = gaps[k % gaps.length]!;
    // The singer's newest pitch reaches the scorer before the tick, as the tracker renews it.
    for (; timers && gap > 0.033; gap -= 0.033) {
      hook.rerender({ pitch: singer(player.getCurrentTime()) });
      act(() => world.timers(0.033));
    }
    hook.rerender({ pitch: singer(player.getCurrentTime()) });
    act(() => world.frame(gap));
  }
  const score = hook.result.current.score;
  hook.unmount();
  player.cleanup();
  return score;
}

describe("the score of a song sung through on a page that draws unevenly", () => {
  // The singer's pitch is stale through a stalled page's gaps, which costs a little where notes change.
  it.each([
    ["on every note", "stall with the frames", 1, false, 900, 1000],
    ["on every note", "run between the frames", 1, true, 950, 1000],
    ["a semitone off", "stall with the frames", 2 ** (1 / 12), false, 750, 860],
    ["a semitone off", "run between the frames", 2 ** (1 / 12), true, 790, 860],
    ["silent", "stall with the frames", null, false, 0, 0],
  ])("singing %s while the page's timers %s", { timeout: 30000 }, async (_name, _timers, ratio, timers, low, high) => {
    const score = await singThrough(ratio, unevenFrames, timers);
    expect(score).toBeGreaterThanOrEqual(low);
    expect(score).toBeLessThanOrEqual(high);
  });

  it("credits what was sung before the pre-pass of the reference was done", { timeout: 30000 }, async () => {
    const score = await singThrough(1, unevenFrames, true, 4);
    expect(score).toBeGreaterThanOrEqual(950);
  });

  it("gives the same score whether the frames come every 16 ms or slowly while the timers run", { timeout: 30000 }, async () => {
    const steady = await singThrough(1, [0.016], false);
    const slowFrames = await singThrough(1, unevenFrames, true);
    expect(Math.abs(steady - slowFrames)).toBeLessThanOrEqual(10);
  });
});
