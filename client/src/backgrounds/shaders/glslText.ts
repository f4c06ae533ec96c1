// A fragment program as the driver will compile it: the preprocessor run here, by a package made
// for GLSL ES 1.00 and 3.00, and its output parsed. The output, with no preprocessor line left, is
// the very text the drivers are handed (after the renderer's own prefix, whose few macros only
// rename), so what is counted is what is compiled: however the preprocessors of this package and
// of a driver differ on a program, the driver never expands a macro of the user's.
import { parse } from "@shaderfrog/glsl-parser";
import type { AstNode, Program } from "@shaderfrog/glsl-parser/ast";
import preprocess from "@shaderfrog/glsl-parser/preprocessor";

/**
 * The largest program, in tokens, that is read and built: a software renderer takes from a third
 * of a second (idle) to a second (busy) to build one of this size. The built-in programs are
 * below 2,000.
 */
export const programSizeLimit = 12_000;

/** The GLSL ES version a program is compiled as: 100 under WebGL 1, 300 on the screen (WebGL 2). */
export type GlslVersion = 100 | 300;

export type ProgramText =
  /** `text` is what the driver gets; `ast` its parse; `tokens` its length. */
  | { kind: "read"; text: string; ast: Program; tokens: number }
  /** The preprocessor could not finish, or left a line it did not carry out. */
  | { kind: "unexpanded"; tooFar: boolean }
  /** Preprocessed, but the parse failed: the compiler's own words say why. */
  | { kind: "unparsed"; text: string; tokens: number };

const tokenPattern = /[A-Za-z_]\w*|\d[\w.]*(?:[eE][+-]?\d+)?|\.\d[\w]*(?:[eE][+-]?\d+)?|\+\+|--|[-+*/%<>=!&|^]=|&&|\|\||\^\^|<<=?|>>=?|\S/g;

/** Tokens of a text, as a compiler splits it (near enough to size a program). */
export function tokenCount(text: string): number {
  let n = 0;
  tokenPattern.lastIndex = 0;
  while (tokenPattern.exec(text) !== null) n++;
  return n;
}

/**
 * The source's text is bounded, the expansion is not (a macro ten times another, six deep): a
 * preprocessor output longer than this, in characters, is not read further.
 */
const expandedCharacterLimit = 16 * programSizeLimit;

export type ExpandedText = { kind: "expanded"; text: string; tokens: number } | { kind: "unexpanded"; tooFar: boolean };

/**
 * `source` after the preprocessor, as `version` sees it (`GL_ES`, `__VERSION__`, high precision),
 * with no preprocessor line left: `#extension` and `#pragma` lines are dropped (the derivatives
 * that WebGL 1 needs an extension for are enabled by whoever compiles it), and a line the
 * preprocessor could not place fails it, since the driver would carry it out.
 */
export function expandProgram(source: string, version: GlslVersion): ExpandedText {
  let text: string;
  try {
    text = preprocess(source, { defines: { GL_ES: "1", __VERSION__: String(version), GL_FRAGMENT_PRECISION_HIGH: "1" } });
  } catch (error) {
    return { kind: "unexpanded", tooFar: error instanceof RangeError };
  }
  if (/^[ \t]*#/m.test(text)) return { kind: "unexpanded", tooFar: false };
  const tokens = tokenCount(text);
  if (tokens > programSizeLimit || text.length > expandedCharacterLimit) return { kind: "unexpanded", tooFar: true };
  return { kind: "expanded", text, tokens };
}

/** `source` expanded (see `expandProgram`) and parsed. */
export function readProgram(source: string, version: GlslVersion): ProgramText {
  const expanded = expandProgram(source, version);
  if (expanded.kind === "unexpanded") return expanded;
  const { text, tokens } = expanded;
  try {
    return { kind: "read", text, ast: parse(text, { quiet: true, stage: "fragment" }), tokens };
  } catch {
    return { kind: "unparsed", text, tokens };
  }
}

export type { AstNode, Program };
