import { describe, expect, it } from "vitest";
import { enableRules, micNameOf, playerSlots } from "./PlaybackMicProvider";
import { buildGuideNotes, freshNoteLabel, overlayLayout, updateNoteLabel } from "./pitchGraph";
import type { ReferenceTrack } from "./scoring";

const hop = 1024 / 48000;
const hz = (semitone: number) => 440 * 2 ** ((semitone - 69) / 12);
function track(frames: (number | null)[]): ReferenceTrack {
  return { pitches: frames.map((s) => (s === null ? null : hz(s))), intervalSec: hop, singableTime: 0, octaveAnchorSemitone: null };
}
const repeat = <T,>(value: T, n: number) => Array.from({ length: n }, () => value);

describe("buildGuideNotes", () => {
  it("keeps one bar through a short vibrato dip", () => {
    const notes = buildGuideNotes(track([...repeat(60, 30), ...repeat(61, 4), ...repeat(60, 30)])).notes;
    expect(notes).toHaveLength(1);
    expect(notes[0]).toMatchObject({ semitone: 60, start: 0 });
    expect(notes[0]!.end).toBeCloseTo(64 * hop);
  });

  it("joins phrases across 0.1 s of silence and splits them at 0.2 s", () => {
    const gap = (seconds: number) => repeat(null, Math.round(seconds / hop));
    const joined = buildGuideNotes(track([...repeat(60, 20), ...gap(0.1), ...repeat(62, 20)])).notes;
    expect(joined.map((n) => n.semitone)).toEqual([60, 62]);
    expect(joined[0]!.end).toBeCloseTo(joined[1]!.start); // one phrase: no gap between its notes
    const split = buildGuideNotes(track([...repeat(60, 20), ...gap(0.2), ...repeat(62, 20)])).notes;
    expect(split).toHaveLength(2);
    expect(split[1]!.start - split[0]!.end).toBeGreaterThan(0.15);
  });

  it.each([
    [[55, 65], 48, 72],
    [[55, 67], 48, 84],
    [[40, 80], 36, 84],
  ])("spans whole octaves around notes %j", (semitones, low, high) => {
    const model = buildGuideNotes(track(semitones.flatMap((s) => [...repeat(s, 10), ...repeat(null, 20)])));
    expect([model.lowestSemitone, model.highestSemitone]).toEqual([low, high]);
  });

  it("is empty without a track, and spans 36..84 around 48..72 for frames without a note", () => {
    expect(buildGuideNotes(null)).toEqual({ notes: [], lowestSemitone: 48, highestSemitone: 72 });
    expect(buildGuideNotes(track(repeat(null, 50)))).toEqual({ notes: [], lowestSemitone: 36, highestSemitone: 84 });
  });
});

describe("note badges", () => {
  it("show a note after 0.18 s, keep it through a 0.2 s breath and drop it after 0.3 s", () => {
    const state = freshNoteLabel();
    expect(updateNoteLabel(state, 440, 0)).toBeNull();
    expect(updateNoteLabel(state, 440, 0.1)).toBeNull();
    expect(updateNoteLabel(state, 440, 0.18)).toBe(9);
    expect(updateNoteLabel(state, null, 0.38)).toBe(9);
    expect(updateNoteLabel(state, null, 0.5)).toBeNull();
    expect(updateNoteLabel(state, 440, 0.2)).toBeNull(); // a seek backwards starts afresh
  });
});

describe("overlay layout", () => {
  it("clamps the scale and fits narrow windows", () => {
    expect(overlayLayout(1920, 1080, 3).width).toBe(1000);
    expect(overlayLayout(300, 1080, 3).width).toBe(268);
    expect(overlayLayout(1920, 1080, 1).height).toBe(44);
  });
});

describe("player slots", () => {
  it("puts a solo singer in slot 0 and leaves the others absent", () => {
    const slots = playerSlots([], null);
    expect(slots[0]).toEqual({ present: true, id: "solo", profile: null, microphoneId: null, color: "rose" });
    expect(slots.slice(1).map((s) => [s.present, s.id, s.color])).toEqual([
      [false, "inactive-2", "fuchsia"],
      [false, "inactive-3", "amber"],
      [false, "inactive-4", "emerald"],
    ]);
    const three = playerSlots(
      ["player-1", "player-2", "player-3"].map((id, i) => ({ id, profile: null, microphoneId: `m${i}`, color: "amber" as const })),
      "ignored",
    );
    expect(three.map((s) => s.present)).toEqual([true, true, true, false]);
    expect(three[3]!.id).toBe("inactive-4");
    expect(micNameOf(null, [])).toBe("Default");
    expect(micNameOf("WASAPI:x", [{ deviceId: "WASAPI:x", label: "WASAPI: Mic", name: "Mic", channelCount: 1 }])).toBe("WASAPI: Mic");
  });

  it.each([
    [false, true, true, true, { capture: true, pitch: true, monitor: true }],
    [false, false, true, true, { capture: true, pitch: false, monitor: false }],
    [false, true, false, true, { capture: true, pitch: false, monitor: true }],
    [false, true, false, false, { capture: false, pitch: false, monitor: false }],
    [true, true, false, false, { capture: true, pitch: true, monitor: false }],
    [true, false, false, true, { capture: true, pitch: false, monitor: false }],
  ])("multiplayer %s, playing %s, mic %s, monitor %s", (multi, playing, mic, monitor, expected) => {
    expect(enableRules(multi, playing, mic, monitor)).toEqual(expected);
  });
});
