// The count of a user's fragment program before anything is compiled or drawn: the text the screen
// hands the driver (preprocessed here), its loops (each of the counted form, within the limit),
// its size once inlined and its worst-case work per pixel, which with this device's measured
// speed bounds what a frame at the screen's size may cost.
import { translate } from "@/i18n/core";
import { programSizeLimit, readProgram, type GlslVersion } from "./glslText";
import { countWork, loopIterationLimit, type ProgramCost } from "./workCount";

export { loopIterationLimit, programSizeLimit };

/** The longest a frame of a surface may take to draw, in seconds. */
export const frameBudgetSeconds = 0.2;

export interface Screen {
  width: number;
  height: number;
}

export interface DeviceSpeed {
  /** Milliseconds that one unit of work takes for one pixel. */
  msPerWorkPixel: number;
}

/** What the count of a program came to; `text` is what the driver is handed. */
export type ProgramCount =
  | ({ kind: "counted"; text: string } & ProgramCost)
  /** Read, but a loop is not of the counted form (or never ends), or there is no `main`. */
  | { kind: "uncounted"; text: string; size: number }
  /** Preprocessed, but not parsed: the compiler says why. */
  | { kind: "unparsed"; text: string; size: number }
  /** The preprocessor could not finish: `tooFar` when the expansion outgrew the size limit. */
  | { kind: "unexpanded"; tooFar: boolean };

/** Counts `assembled` (the whole fragment program) as `version` compiles it. */
export function countProgram(assembled: string, version: GlslVersion = 300): ProgramCount {
  const read = readProgram(assembled, version);
  if (read.kind === "unexpanded") return read;
  if (read.kind === "unparsed") return { kind: "unparsed", text: read.text, size: read.tokens };
  const cost = countWork(read.ast);
  if (cost === null) return { kind: "uncounted", text: read.text, size: read.tokens };
  return { kind: "counted", text: read.text, ...cost };
}

/** A whole number of any size as plain digits. */
export const iterationText = (n: number) => n.toLocaleString("en-US", { useGrouping: false, maximumFractionDigits: 0 });

const tooLargeText = (size: number) => translate("playback.shader.tooLarge", { size: String(size), limit: String(programSizeLimit) });

/** The refusal a program's count calls for at `screen` on a device of `speed`; null when it fits. */
export function countRefusal(count: ProgramCount, screen: Screen, speed: DeviceSpeed | null): string | null {
  if (count.kind === "unexpanded") return count.tooFar ? translate("playback.shader.expandsTooFar", { limit: String(programSizeLimit) }) : translate("playback.shader.directivesUnread");
  if (count.size > programSizeLimit) return tooLargeText(count.size);
  if (count.kind !== "counted") return translate("playback.shader.loopsUncounted", { limit: String(loopIterationLimit) });
  if (count.iterations > loopIterationLimit) return translate("playback.shader.loopsTooLong", { iterations: iterationText(count.iterations), limit: String(loopIterationLimit) });
  if (speed === null) return translate("playback.shader.webglUnavailable");
  const frameMs = worstFrameMs(count, screen, speed);
  const budgetMs = frameBudgetSeconds * 1000;
  if (frameMs <= budgetMs) return null;
  return translate("playback.shader.worstCaseTooSlow", {
    ms: iterationText(Math.ceil(frameMs)),
    width: String(screen.width),
    height: String(screen.height),
    limit: String(Math.round(budgetMs)),
  });
}

/** The bound of a frame at `screen`: the work per pixel times the pixels times the device's speed. */
export const worstFrameMs = (cost: ProgramCost, screen: Screen, speed: DeviceSpeed) => cost.work * screen.width * screen.height * speed.msPerWorkPixel;
