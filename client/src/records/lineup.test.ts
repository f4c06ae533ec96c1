import { describe, expect, it } from "vitest";
import type { PlaybackPlayer, PlayerColor } from "./types";
import { assignHostMicrophones, checkLineup, readQueueRequest, validLineup } from "./lineup";

const p = (id: string, microphoneId: string, profile: string | null = null, color: PlayerColor = "rose"): PlaybackPlayer => ({ id, microphoneId, profile, color });

describe("lineups", () => {
  it.each([
    ["two guests", [p("player-1", "m1"), p("player-2", "m2")], true],
    ["ids that differ in case", [p("x", "m1"), p("X", "m2")], true],
    ["one player", [p("player-1", "m1")], false],
    ["five players", [1, 2, 3, 4, 5].map((n) => p(`p${n}`, `m${n}`)), false],
    ["a shared microphone", [p("a", "m1"), p("b", "m1")], false],
    ["a profile twice", [p("a", "m1", "Ana"), p("b", "m2", "Ana")], false],
    ["an empty profile", [p("a", "m1", ""), p("b", "m2")], false],
    ["an unknown colour", [p("a", "m1"), { ...p("b", "m2"), color: "teal" as PlayerColor }], false],
  ])("%s is %s", (_name, players, valid) => {
    expect(validLineup(players) !== null).toBe(valid);
  });

  it.each([
    [null, null],
    [[], null],
    [{}, []],
    [{ players: [] }, []],
    [{ players: [p("a", "m1")] }, [p("a", "m1")]],
    [{ players: "x" }, null],
  ])("a phone's request %j reads as %j", (payload, expected) => {
    expect(readQueueRequest(payload).players).toEqual(expected);
  });

  it.each([
    ["session", [p("a", "m1"), p("a", "m2")], "Multiplayer player IDs must be unique"],
    ["session", [p("a", "m1"), p("b", "m1")], "Multiplayer microphones must be unique"],
    ["session", [p("a", "m1", "Ana"), p("b", "m2", "Ana")], "Multiplayer profiles must be unique"],
    ["queue", [p("a", "m1"), p("a", "m2")], "Queue playback player IDs must be unique"],
    ["queue", [p("a", "m1"), p("b", "m1")], "Queue playback microphones must be unique"],
    ["queue", [p("a", "m1", "Ana"), p("b", "m2", "Ana")], "Queue playback profiles must be unique"],
    ["session", [p("a", "m1")], null],
  ] as const)("a %s lineup %j fails with %j", (kind, players, failure) => {
    expect(checkLineup(players, kind)).toEqual({ players: null, failure });
  });

  it("keeps connected choices in place and fills the rest from the remembered lineup, then the devices", () => {
    const players = [p("player-1", "phone-guess"), p("player-2", "m2")];
    expect(assignHostMicrophones(players, [p("player-1", "m3")], ["m1", "m2", "m3"])?.map((x) => x.microphoneId)).toEqual(["m3", "m2"]);
    expect(assignHostMicrophones([p("a", "m1"), p("b", "m1")], [], ["m1", "m2"])?.map((x) => x.microphoneId)).toEqual(["m1", "m2"]);
  });

  it("refuses a lineup of three on a computer with two microphones", () => {
    expect(assignHostMicrophones([p("a", "x"), p("b", "y"), p("c", "z")], [], ["m1", "m2"])).toBeNull();
  });
});
