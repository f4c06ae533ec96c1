// LRC helpers of the lyrics editor: stamps, level detection, stripping and the start text.
import type { TextKey } from "@/i18n/core";
import type { LineWindow, LrclibCandidate, Seconds } from "@/records/types";

const lineStamp = /\[\d{1,3}:\d{1,2}(?:[.:]\d{1,3})?\]/;
const wordStamp = /<\d{1,3}:\d{1,2}(?:[.:]\d{1,3})?>/;

export type LrcLevel = "word" | "line" | "none";

export function detectLrcLevel(text: string): LrcLevel {
  if (wordStamp.test(text)) return "word";
  if (lineStamp.test(text)) return "line";
  return "none";
}

/** "[mm:ss.xx]" of a time, rounded to hundredths (halves up), never negative. */
export function formatLrcStamp(seconds: Seconds): string {
  const t = Math.max(0, Math.floor(seconds * 100 + 0.5));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `[${pad(Math.floor(t / 6000))}:${pad(Math.floor((t % 6000) / 100))}.${pad(t % 100)}]`;
}

/** Lines with their windows as LRC; a bare end stamp closes a line that no next line starts. */
export function linesToLrc(lines: readonly string[], windows: readonly LineWindow[] | null | undefined): string {
  const out: string[] = [];
  lines.forEach((line, i) => {
    const window = windows?.[i];
    if (!window) {
      out.push(line);
      return;
    }
    out.push(formatLrcStamp(window.start) + line);
    const next = windows?.[i + 1];
    if (!next || next.start > window.end + 0.005) out.push(formatLrcStamp(window.end));
  });
  return out.join("\n");
}

const metadataTag = /\[[a-z]+:[^\]]*\]/gi;
const lineStamps = new RegExp(lineStamp.source, "g");
const wordStamps = new RegExp(wordStamp.source, "g");

export function stripLrcTags(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.replace(metadataTag, "").replace(lineStamps, "").replace(wordStamps, "").trim())
    .filter((line) => line !== "");
}

export function normalizeLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function formatCandidateDuration(seconds: unknown): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "?";
  return `${Math.floor(seconds / 60)}:${String(Math.floor(seconds) % 60).padStart(2, "0")}`;
}

export const candidatePlainText = (candidate: LrclibCandidate) => candidate.lines.join("\n");

export type TimingChoice = "provided" | "anchored" | "align";

export interface SaveInputs {
  text: string;
  timingChoice: TimingChoice;
  separateStems: boolean;
  isAnalyzed: boolean;
  noStems: boolean;
}

export type SaveCommand =
  | { command: "provide_lrc"; args: { lrcText: string; separateStems: boolean } }
  | { command: "apply_timed_lyrics"; args: { lrcText: string } }
  | { command: "align_lrc_lyrics"; args: { lrcText: string } }
  | { command: "save_lyrics"; args: { lines: string[] } }
  | null;

export function editorFlags({ text, timingChoice, separateStems, isAnalyzed, noStems }: SaveInputs) {
  const lrcLevel = detectLrcLevel(text);
  const hasLrc = lrcLevel !== "none";
  const useProvidedTiming = hasLrc && timingChoice === "provided";
  const stemsSeparated = isAnalyzed && !noStems;
  const willSeparate = useProvidedTiming && separateStems && !stemsSeparated;
  return { lrcLevel, hasLrc, useProvidedTiming, stemsSeparated, willSeparate };
}

/** Which lyrics command a save sends; the LRC text goes unchanged, exactly as typed. */
export function saveRoute(inputs: SaveInputs): SaveCommand {
  const { hasLrc, useProvidedTiming, willSeparate } = editorFlags(inputs);
  if (useProvidedTiming) {
    if (willSeparate) return { command: "provide_lrc", args: { lrcText: inputs.text, separateStems: true } };
    if (inputs.isAnalyzed) return { command: "apply_timed_lyrics", args: { lrcText: inputs.text } };
    return { command: "provide_lrc", args: { lrcText: inputs.text, separateStems: false } };
  }
  if (hasLrc && inputs.timingChoice === "anchored") return { command: "align_lrc_lyrics", args: { lrcText: inputs.text } };
  const lines = hasLrc ? stripLrcTags(inputs.text) : normalizeLines(inputs.text);
  return lines.length > 0 ? { command: "save_lyrics", args: { lines } } : null;
}

export function saveLabelKey(inputs: SaveInputs): TextKey {
  const { useProvidedTiming, willSeparate } = editorFlags(inputs);
  if (useProvidedTiming && willSeparate) return "lyrics.actions.saveAndSeparate";
  if (useProvidedTiming) return inputs.isAnalyzed ? "lyrics.actions.useTimedLyrics" : "lyrics.actions.saveTimedLyrics";
  return inputs.isAnalyzed ? "lyrics.actions.saveAndRealign" : "lyrics.actions.saveAndAnalyze";
}
