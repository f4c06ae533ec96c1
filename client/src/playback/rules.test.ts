import { describe, expect, it } from "vitest";
import { guideLine, playerDisplayName, stepGuide, toggleGuide, timingNote } from "./hud/hudText";
import { offeredCommands, type PlaybackStatus } from "@/records/playback";
import { bestScoresForSong, rankResults } from "./result/results";
import { playbackOptions, progressAt } from "./screen/mirror";
import { flavorAt, startingThemeKey, themeKey, themeList } from "@/records/themes";
import type { LyricLine } from "./timeline/timeline";

const customs = [{ id: "c1", name: "Beach" }];
const song = { is_video: false };

describe("themes", () => {
  const list = themeList(song, customs);

  it("lists the shaders, the stock videos, the song's own video and the custom backgrounds in order", () => {
    expect(list.map(themeKey)).toEqual([
      ...["plasma", "waves", "nebula", "starfield", "sonar", "voronoi", "vortex", "metaballs", "spectrum", "oscilloscope", "pitch-guide"].map((id) => `shader:${id}`),
      "pixabay",
      "custom:c1",
    ]);
    expect(themeList({ is_video: true }, []).map(themeKey)).toContain("source");
  });

  it.each([
    ["a video song starts with its video whatever is stored", { is_video: true }, { last_background: { kind: "custom", id: "c1" } }, "source"],
    ["a stored background in the list", song, { last_background: { kind: "built_in_shader", id: "nebula" } }, "shader:nebula"],
    ["a deleted custom background falls back to the older index", song, { last_background: { kind: "custom", id: "gone" }, last_theme: 2 }, "shader:nebula"],
    ["an index of 10 from before pitch-guide names the stock videos", song, { last_theme: 10 }, "pixabay"],
    ["an index past the list gives plasma", song, { last_theme: 40 }, "shader:plasma"],
    ["nothing stored gives plasma", song, undefined, "shader:plasma"],
  ])("%s", (_name, s, config, expected) => {
    expect(startingThemeKey(themeList(s, customs), s, config)).toBe(expected);
  });

  it.each([
    [7, "space"],
    [-1, "countryside"],
    [undefined, "nature"],
  ])("flavour index %s shows %s", (index, flavor) => {
    expect(flavorAt(index)).toBe(flavor);
  });
});

describe("offered commands", () => {
  const base: PlaybackStatus = { active: true, paused: false, finished: false, hasNext: false, sessionPlayback: false };
  it.each([
    [{ ...base, active: false }, []],
    [base, ["pause:Pause"]],
    [{ ...base, paused: true, hasNext: true }, ["exit:Back to menu", "next:Skip song", "resume:Continue"]],
    [{ ...base, paused: true, sessionPlayback: true }, ["exit:Exit playback", "resume:Continue"]],
    [{ ...base, finished: true, hasNext: true }, ["next:Next song", "exit:Back to menu"]],
    [{ ...base, finished: true, paused: true }, ["exit:Back to menu"]],
  ])("%j offers %j", async (status, expected) => {
    const { translate } = await import("@/i18n/core");
    expect(offeredCommands(status).map((c) => `${c.command}:${translate(c.labelKey)}`)).toEqual(expected);
  });
});

describe("progress for the phones", () => {
  const status: PlaybackStatus = { active: true, paused: false, finished: false, hasNext: true, sessionPlayback: false };
  const line = (start: number, end: number): LyricLine => ({ text: "x", start, end, words: [] });
  const lines = [line(10, 12), line(14, 16), line(21, 23)];

  it.each([
    // t, skipIntro, skipOutro, previous, next
    [5, true, false, null, 10000], // the next line is the first one that starts
    [15, false, false, 10000, 21000],
    [24.5, false, true, 14000, null],
  ])("at %s s", (t, skipIntro, skipOutro, previousLineMs, nextLineMs) => {
    const progress = progressAt(t, { status, playing: true, duration: 180.0004, lines });
    expect(progress).toMatchObject({ positionMs: t * 1000, durationMs: 180000, skipIntro, skipOutro, previousLineMs, nextLineMs, hasNext: true, playing: true });
  });

  it("offers no intro skip, the outro from 1 s on and no line times for a song without lines; never a negative position", () => {
    expect(progressAt(1.01, { status, playing: false, duration: 60, lines: [] })).toMatchObject({ skipIntro: false, skipOutro: true, previousLineMs: null, nextLineMs: null });
    expect(progressAt(-3, { status, playing: false, duration: 60, lines: [] }).positionMs).toBe(0);
    expect(progressAt(30, { status: { ...status, finished: true }, playing: false, duration: 60, lines }).skipOutro).toBe(false);
  });

  it("names the song and offers the themes with their keys and labels and the flavours capitalised", () => {
    const options = playbackOptions({
      songTitle: "Waterloo",
      guideVolume: 0.3,
      guideAvailable: true,
      mic: { multiplayer: false, players: [], devices: [{ deviceId: "d1", label: "USB" }], micUserEnabled: true, micMonitorUserEnabled: false, selectedMicId: "d1", micName: "USB", pitchScore: null, rawScore: 0, series: null },
      theme: { theme: { kind: "pixabay" }, themes: themeList({ is_video: true }, customs), videoFlavor: "space", sourceVideoPath: null, sourceVideoTempoRatio: 1 },
    });
    expect(options.themes.slice(10)).toEqual([
      { key: "shader:pitch-guide", label: "Pitch Guide" },
      { key: "pixabay", label: "Pixabay video" },
      { key: "source", label: "Source video" },
      { key: "custom:c1", label: "Beach" },
    ]);
    expect(options).toMatchObject({ songTitle: "Waterloo", themeKey: "pixabay", flavorKey: "space", flavorAvailable: true, microphones: [{ deviceId: "d1", label: "USB" }] });
    expect(options.flavors[0]).toEqual({ key: "nature", label: "Nature" });
  });
});

describe("HUD texts and results", () => {
  it("names guests by their place in natural id order, profiles by name", () => {
    const players = [
      { id: "player-10", profile: null },
      { id: "player-2", profile: null },
      { id: "player-1", profile: "Ana" },
    ];
    expect(players.map((p) => playerDisplayName(p, players))).toEqual(["Guest 2", "Guest 1", "Ana"]);
    expect(playerDisplayName({ id: "solo", profile: null }, [{ id: "solo", profile: null }])).toBe("Guest");
  });

  it.each([
    [0.95, 0.1, 1],
    [0.05, -0.1, 0],
    [0.3, 0.1, 0.4],
  ])("a guide of %s moved by %s is %s", (volume, delta, expected) => {
    expect(stepGuide(volume, delta)).toBe(expected);
  });

  it("toggles the guide off and back to 0.3, and words the status line", () => {
    expect([toggleGuide(0.5), toggleGuide(0)]).toEqual([0, 0.3]);
    expect([guideLine(0, true), guideLine(0.34, true), guideLine(0.34, false)]).toEqual(["Guide: off", "Guide: 34% [G +/-]", "Guide: 34%"]);
  });

  it.each([
    [false, true, "lrc", "Original mix is used, so pitch scoring will likely be inaccurate"],
    [true, true, "usdx", null],
    [true, true, "lyrics", "Timing is AI-generated and may not be perfectly accurate"],
    [true, false, "generated", "Lyrics and timing are AI-generated and may not be perfectly accurate"],
  ])("guide %s, mic %s, source %s: the note is %j", (guide, mic, source, note) => {
    expect(timingNote(guide, mic, source)).toBe(note);
  });

  it("ranks equal scores in player order and keeps each profile's best on a board of five", () => {
    expect(rankResults([
      { id: "a", profile: null, color: "rose", score: 500 },
      { id: "b", profile: null, color: "amber", score: 700 },
      { id: "c", profile: null, color: "fuchsia", score: 500 },
    ]).map((r) => r.id)).toEqual(["b", "a", "c"]);
    const record = (profile: string, score: number, song_hash = "h") => ({ profile, score, song_hash, played_at: 0 });
    const scores = [record("A", 300), record("A", 900), record("A", 500), record("B", 100), record("C", 200), record("D", 400), record("E", 50), record("F", 600), record("G", 999, "other")];
    expect(bestScoresForSong(scores, "h").map((r) => `${r.profile}${r.score}`)).toEqual(["A900", "F600", "D400", "C200", "B100"]);
  });
});
