import { describe, expect, it } from "vitest";
import { detectLrcLevel, formatCandidateDuration, formatLrcStamp, linesToLrc, saveLabelKey, saveRoute, stripLrcTags, type SaveInputs } from "./lrc";

describe("LRC stamps", () => {
  it.each([
    [83.45, "[01:23.45]"],
    [3600, "[60:00.00]"],
    [6000, "[100:00.00]"],
    [-3, "[00:00.00]"],
    [0.005, "[00:00.01]"],
  ])("%f s is %s", (seconds, stamp) => expect(formatLrcStamp(seconds)).toBe(stamp));

  it("closes a line with a bare stamp only when the next window leaves a gap over 5 ms", () => {
    expect(linesToLrc(["one", "two"], [{ start: 10, end: 12 }, { start: 12, end: 15.5 }])).toBe("[00:10.00]one\n[00:12.00]two\n[00:15.50]");
    expect(linesToLrc(["a", "b"], [{ start: 1, end: 2 }, { start: 2.004, end: 3 }]).split("\n")).toHaveLength(3);
    expect(linesToLrc(["a", "b"], [{ start: 1, end: 2 }, { start: 2.006, end: 3 }]).split("\n")).toHaveLength(4);
    expect(linesToLrc(["a", "b"], null)).toBe("a\nb");
  });

  it.each([
    ["plain words", "none"],
    ["x [00:01.00] y", "line"],
    ["<00:01.00>word", "word"],
    ["[1:2:3]", "line"],
    ["[1:02:03.45]", "none"],
  ])("%s is %s", (text, level) => expect(detectLrcLevel(text)).toBe(level));

  it("strips metadata tags and both kinds of stamps", () => {
    expect(stripLrcTags("[ar:Someone]\n[00:01.00]<00:01.00>Hi\n\n[Ti:x] there ")).toEqual(["Hi", "there"]);
  });

  it.each([
    [187.9, "3:07"],
    [0, "?"],
    [Number.NaN, "?"],
    ["x", "?"],
  ])("candidate duration %j is %s", (value, text) => expect(formatCandidateDuration(value)).toBe(text));
});

describe("save routing", () => {
  const base: SaveInputs = { text: "[00:01.00]Hi", timingChoice: "provided", separateStems: false, isAnalyzed: false, noStems: false };
  const cases: { name: string; inputs: Partial<SaveInputs>; command: string | null; label: string; extra?: object }[] = [
    { name: "new song, provided, play original", inputs: {}, command: "provide_lrc", label: "lyrics.actions.saveTimedLyrics", extra: { separateStems: false } },
    { name: "new song, provided, separate", inputs: { separateStems: true }, command: "provide_lrc", label: "lyrics.actions.saveAndSeparate", extra: { separateStems: true } },
    { name: "analysed with stems ignores the separate choice", inputs: { isAnalyzed: true, separateStems: true }, command: "apply_timed_lyrics", label: "lyrics.actions.useTimedLyrics" },
    { name: "analysed without stems, play original", inputs: { isAnalyzed: true, noStems: true }, command: "apply_timed_lyrics", label: "lyrics.actions.useTimedLyrics" },
    { name: "analysed without stems, separate", inputs: { isAnalyzed: true, noStems: true, separateStems: true }, command: "provide_lrc", label: "lyrics.actions.saveAndSeparate", extra: { separateStems: true } },
    { name: "align words", inputs: { timingChoice: "anchored", isAnalyzed: true }, command: "align_lrc_lyrics", label: "lyrics.actions.saveAndRealign" },
    { name: "run alignment strips the stamps", inputs: { timingChoice: "align", text: "[ar:Someone]\n[00:01.00]<00:01.00>Hi" }, command: "save_lyrics", label: "lyrics.actions.saveAndAnalyze", extra: { lines: ["Hi"] } },
    { name: "plain text ignores the timing choice", inputs: { text: " one \n\n two" }, command: "save_lyrics", label: "lyrics.actions.saveAndAnalyze", extra: { lines: ["one", "two"] } },
    { name: "nothing left sends nothing", inputs: { text: "[ar:x]\n[00:01.00]", timingChoice: "align" }, command: null, label: "lyrics.actions.saveAndAnalyze" },
  ];
  it.each(cases)("$name", ({ inputs, command, label, extra }) => {
    const all = { ...base, ...inputs };
    const route = saveRoute(all);
    expect(route?.command ?? null).toBe(command);
    if (extra) expect(route?.args).toMatchObject(extra);
    if (route && "lrcText" in route.args) expect(route.args.lrcText).toBe(all.text);
    expect(saveLabelKey(all)).toBe(label);
  });
});
