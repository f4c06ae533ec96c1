import { describe, expect, it } from "vitest";
import type { ScoreRecord } from "./types";
import { activeBestScores, activeProfileName, bestScoresBySong, globalBoard, halfStars, playerColorByValue, profileInitials, starParts } from "./profiles";

const record = (profile: string, song_hash: string, score: number, played_at = 0): ScoreRecord => ({ profile, song_hash, score, played_at });

describe("stars", () => {
  it.each([
    [0, 0],
    [49, 0],
    [50, 1],
    [149, 1],
    [150, 2],
    [950, 10],
    [1000, 10],
    [1200, 10],
  ])("score %i gives %i half stars", (score, halves) => expect(halfStars(score)).toBe(halves));

  it("draws full, half and empty stars", () => {
    expect(starParts(150)).toEqual({ full: 1, half: false, empty: 4 });
    expect(starParts(50)).toEqual({ full: 0, half: true, empty: 4 });
    expect(starParts(1000)).toEqual({ full: 5, half: false, empty: 0 });
  });
});

describe("boards", () => {
  it("keeps each profile's best record of a song", () => {
    const scores = [record("a", "h", 700), record("a", "h", 900), record("b", "h", 800), record("c", "other", 999)];
    expect(bestScoresBySong(scores, "h").map((r) => [r.profile, r.score])).toEqual([
      ["a", 900],
      ["b", 800],
    ]);
  });

  it("shows the top ten overall, equal scores in stored order", () => {
    const scores = Array.from({ length: 12 }, (_, i) => record(`p${i}`, "h", i === 3 || i === 7 ? 500 : i * 10));
    const board = globalBoard(scores);
    expect(board).toHaveLength(10);
    expect(board[0]!.profile).toBe("p3");
    expect(board[1]!.profile).toBe("p7");
  });

  it("maps the active profile's best score per song", () => {
    const store = { active: "a", profiles: ["a"], scores: [record("a", "h", 100), record("a", "h", 300), record("b", "h", 900)] };
    expect([...activeBestScores(store)]).toEqual([["h", 300]]);
    expect(activeBestScores({ ...store, active: null }).size).toBe(0);
  });
});

describe("profiles", () => {
  it("counts an active name outside the list as none", () => {
    expect(activeProfileName({ active: "x", profiles: ["a"], scores: [] })).toBeNull();
    expect(activeProfileName({ active: "a", profiles: ["a"], scores: [] })).toBe("a");
  });
  it.each([
    ["émile", "ÉM"],
    ["a", "A"],
    [null, "NP"],
  ])("initials of %j are %s", (name, initials) => expect(profileInitials(name, "en")).toBe(initials));
  it("falls back to rose for an unknown colour", () => {
    expect(playerColorByValue("teal").value).toBe("rose");
  });
});
