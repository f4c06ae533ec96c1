// How many loop iterations a fragment program runs for each pixel, read from its text. Under
// WebGL 1 every loop is a `for` loop with constant bounds (a loop index set from a constant,
// compared with a constant, stepped by a constant), so the count is known before the program
// ever runs: loops one after another add up, a loop inside another multiplies, and a function
// called from a loop counts each time it is called. The preprocessor runs first, as the
// compiler's does: conditional sections are chosen, object-like and function-like macros are
// expanded. Indexes count as the GPU counts them: a float index in 32-bit steps (a step too small
// to move it leaves it where it is), an int index in 32 bits (past its largest value it wraps).
// A program whose loops cannot be read this way counts as unknown (null), and so does one with a
// loop that never ends (Infinity is never answered).
//
// Beside the iterations, the program's size once every function is inlined into `main` (as the
// drivers do), in tokens: building a program for the GPU takes time in proportion to it. And its
// worst-case work per pixel: every token on the way from `main` weighed by the widest value its
// statement handles, both sides of every branch, every loop at its bound, each call with its
// function's work, and the heavy built-ins (transcendentals, texture reads) weighed more. Times
// a device's measured speed, that bounds a frame before the program is ever drawn, whatever the
// uniforms, the pixel's place or the moment.
//
// The preprocessor starts from the compiler's own macros (`GL_ES`, `__VERSION__` as the
// `#version` line says, `GL_FRAGMENT_PRECISION_HIGH`, `__FILE__`, `__LINE__`); a test of another
// name the implementation reserves cannot be answered here. A preprocessor that cannot finish
// (an expansion past the size limit, a directive it cannot read) leaves the program unexpanded:
// such a program is never built, since the compiler would spend as long on it.

export const loopIterationLimit = 10_000;
/**
 * The largest program, in tokens once inlined, that is built for the GPU: a software renderer
 * takes from a third of a second (idle) to a second (busy) to build one of this size. The
 * built-in programs are below 2,000.
 */
export const programSizeLimit = 12_000;

type Token = string;

/** A preprocessor line between the tokens of the program, in the order they appear. */
interface Directive {
  define?: { name: string; params: string[] | null; body: Token[] };
  undef?: string;
  /** `#if`, `#ifdef`, `#ifndef`, `#elif`, `#else` or `#endif`, with the tokens after it. */
  conditional?: { kind: string; tokens: Token[] };
}

interface Macro {
  params: string[] | null;
  body: Token[];
}

const tokenPattern =
  /0[xX][0-9a-fA-F]+|(?:\d+\.\d*|\.\d+|\d+)(?:[eE][+-]?\d+)?|[A-Za-z_]\w*|\+\+|--|\+=|-=|\*=|\/=|<=|>=|==|!=|&&|\|\||\^\^|<<|>>|\S/g;

const conditionalKinds = new Set(["if", "ifdef", "ifndef", "elif", "else", "endif"]);

const isIdentifier = (t: Token | undefined): t is string => t !== undefined && /^[A-Za-z_]\w*$/.test(t);

class Unreadable extends Error {}
/** The preprocessor could not finish: an expansion past the cap, or a directive it cannot read. */
class Unexpandable extends Error {
  constructor(readonly tooFar: boolean) {
    super();
  }
}

/** Macro calls inside each other beyond this depth are not followed. */
const expansionDepthLimit = 256;

function stripComments(source: string): string {
  // A block comment becomes a blank and keeps its line ends; a line comment goes.
  return source.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, (comment) => (comment.startsWith("/*") ? " " + "\n".repeat(comment.split("\n").length - 1) : ""));
}

function lex(source: string): (Token | Directive)[] {
  const items: (Token | Directive)[] = [];
  for (const line of stripComments(source).split("\n")) {
    const trimmed = line.trim();
    if (trimmed.startsWith("#")) {
      const define = /^#\s*define\s+([A-Za-z_]\w*)(\(([^)]*)\))?(.*)$/.exec(trimmed);
      if (define) {
        const params = define[2] !== undefined ? define[3]!.split(",").map((p) => p.trim()).filter((p) => p !== "") : null;
        items.push({ define: { name: define[1]!, params, body: define[4]!.match(tokenPattern) ?? [] } });
        continue;
      }
      const undef = /^#\s*undef\s+([A-Za-z_]\w*)/.exec(trimmed);
      if (undef) items.push({ undef: undef[1]! });
      const conditional = /^#\s*([a-z]+)\b(.*)$/.exec(trimmed);
      if (conditional && conditionalKinds.has(conditional[1]!)) items.push({ conditional: { kind: conditional[1]!, tokens: conditional[2]!.match(tokenPattern) ?? [] } });
      continue;
    }
    items.push(...(line.match(tokenPattern) ?? []));
  }
  return items;
}

/** The arguments of a function-like macro's call whose "(" is at `open`, and the index after ")". */
function macroArguments(tokens: readonly Token[], open: number): { args: Token[][]; next: number } {
  const args: Token[][] = [[]];
  let depth = 0;
  for (let i = open + 1; i < tokens.length; i++) {
    const t = tokens[i]!;
    if (t === "(") depth++;
    if (t === ")") {
      if (depth === 0) return { args: args.length === 1 && args[0]!.length === 0 ? [] : args, next: i + 1 };
      depth--;
    }
    if (t === "," && depth === 0) args.push([]);
    else args.at(-1)!.push(t);
  }
  throw new Unreadable();
}

/** Limits on one program's expansion: its output's length, and the work and depth spent on it. */
interface Expansion {
  macros: ReadonlyMap<string, Macro>;
  /** The most tokens the expansion may come to. */
  cap: number;
  /** Tokens visited so far, output or not. */
  steps: number;
  depth: number;
}

function expand(tokens: readonly Token[], x: Expansion, disabled: ReadonlySet<string>, out: Token[]): void {
  if (++x.depth > expansionDepthLimit) throw new Unexpandable(true);
  for (let i = 0; i < tokens.length; ) {
    if (++x.steps > 4 * x.cap || out.length > x.cap) throw new Unexpandable(true);
    const t = tokens[i]!;
    const macro = isIdentifier(t) && !disabled.has(t) ? x.macros.get(t) : undefined;
    if (!macro || (macro.params !== null && tokens[i + 1] !== "(")) {
      out.push(t);
      i++;
    } else {
      const inner = new Set(disabled).add(t);
      if (macro.params === null) {
        expand(macro.body, x, inner, out);
        i++;
      } else {
        const { args, next } = macroArguments(tokens, i + 1);
        if (args.length !== macro.params.length) throw new Unreadable();
        // Each argument expanded once, however often the body names it.
        const expandedArgs: (Token[] | undefined)[] = [];
        const substituted: Token[] = [];
        for (const b of macro.body) {
          const at = macro.params.indexOf(b);
          if (at < 0) substituted.push(b);
          else {
            let arg = expandedArgs[at];
            if (arg === undefined) {
              arg = [];
              expand(args[at]!, x, disabled, arg);
              expandedArgs[at] = arg;
            }
            if (substituted.length + arg.length > x.cap) throw new Unexpandable(true);
            for (const a of arg) substituted.push(a);
          }
        }
        expand(substituted, x, inner, out);
        i = next;
      }
    }
  }
  if (out.length > x.cap) throw new Unexpandable(true);
  x.depth--;
}

/** The value of an `#if` or `#elif` line: `defined` answered, macros expanded, integer arithmetic. */
function conditionHolds(tokens: readonly Token[], x: Expansion): boolean {
  const macros = x.macros;
  const answered: Token[] = [];
  for (let i = 0; i < tokens.length; i++) {
    if (tokens[i] !== "defined") {
      answered.push(tokens[i]!);
      continue;
    }
    const bracketed = tokens[i + 1] === "(";
    const name = tokens[bracketed ? i + 2 : i + 1];
    if (!isIdentifier(name) || (bracketed && tokens[i + 3] !== ")")) throw new Unreadable();
    answered.push(isDefined(name, macros) ? "1" : "0");
    i += bracketed ? 3 : 1;
  }
  const expanded: Token[] = [];
  expand(answered, x, new Set(), expanded);
  return new PreprocessorExpression(expanded).value() !== 0;
}

/**
 * An integer expression of the preprocessor, in 32 bits. A name left after expansion is an error
 * to the compiler, and so unreadable here.
 */
class PreprocessorExpression {
  private at = 0;
  constructor(private readonly tokens: readonly Token[]) {}

  value(): number {
    const v = this.binary(0);
    if (this.at !== this.tokens.length) throw new Unreadable();
    return v;
  }

  private static readonly levels: string[][] = [["||"], ["&&"], ["|"], ["^"], ["&"], ["==", "!="], ["<", ">", "<=", ">="], ["<<", ">>"], ["+", "-"], ["*", "/", "%"]];

  private binary(level: number): number {
    if (level >= PreprocessorExpression.levels.length) return this.unary();
    let left = this.binary(level + 1);
    for (;;) {
      const op = this.tokens[this.at];
      if (op === undefined || !PreprocessorExpression.levels[level]!.includes(op)) return left;
      this.at++;
      const right = this.binary(level + 1);
      left = PreprocessorExpression.apply(op, left, right);
    }
  }

  private static apply(op: string, a: number, b: number): number {
    switch (op) {
      case "||":
        return Number(a !== 0 || b !== 0);
      case "&&":
        return Number(a !== 0 && b !== 0);
      case "|":
        return a | b;
      case "^":
        return a ^ b;
      case "&":
        return a & b;
      case "==":
        return Number(a === b);
      case "!=":
        return Number(a !== b);
      case "<":
        return Number(a < b);
      case ">":
        return Number(a > b);
      case "<=":
        return Number(a <= b);
      case ">=":
        return Number(a >= b);
      case "<<":
        return a << b;
      case ">>":
        return a >> b;
      case "+":
        return (a + b) | 0;
      case "-":
        return (a - b) | 0;
      case "*":
        return Math.imul(a, b);
      default:
        if (b === 0) throw new Unreadable();
        return op === "/" ? (a / b) | 0 : a % b | 0;
    }
  }

  private unary(): number {
    const t = this.tokens[this.at++];
    if (t === "-") return -this.unary() | 0;
    if (t === "+") return this.unary();
    if (t === "!") return Number(this.unary() === 0);
    if (t === "~") return ~this.unary();
    if (t === "(") {
      const inner = this.binary(0);
      if (this.tokens[this.at++] !== ")") throw new Unreadable();
      return inner;
    }
    if (t !== undefined && /^0[xX][0-9a-fA-F]+$/.test(t)) return parseInt(t, 16) | 0;
    if (t !== undefined && /^\d+$/.test(t)) return (t.length > 1 && t.startsWith("0") ? parseInt(t, 8) : Number(t)) | 0;
    throw new Unreadable();
  }
}

/**
 * The macros the compiler defines before the first line. `__LINE__` changes from line to line:
 * defined here, but with no value an `#if` can use.
 */
function predefinedMacros(source: string): Map<string, Macro> {
  const version = /^\s*#\s*version\s+(\d+)/.exec(source)?.[1] ?? "100";
  return new Map<string, Macro>([
    ["GL_ES", { params: null, body: ["1"] }],
    ["__VERSION__", { params: null, body: [version] }],
    ["GL_FRAGMENT_PRECISION_HIGH", { params: null, body: ["1"] }],
    ["__FILE__", { params: null, body: ["0"] }],
    ["__LINE__", { params: null, body: ["__LINE__"] }],
  ]);
}

/** Names the implementation reserves: whether it defines one not known here cannot be told. */
const isReserved = (name: string) => name.startsWith("GL_") || name.startsWith("__");

function isDefined(name: string, macros: ReadonlyMap<string, Macro>): boolean {
  if (macros.has(name)) return true;
  if (isReserved(name)) throw new Unreadable();
  return false;
}

/** One `#if` … `#endif` section being read: whether its current part is kept, and whether one was. */
interface Section {
  outerKept: boolean;
  kept: boolean;
  done: boolean;
  sawElse: boolean;
}

/** The program's tokens after the preprocessor: conditional sections chosen, macros applied. */
function preprocess(source: string, cap: number): Token[] {
  try {
    return preprocessOrThrow(source, cap);
  } catch (error) {
    if (error instanceof Unreadable) throw new Unexpandable(false);
    throw error;
  }
}

function preprocessOrThrow(source: string, cap: number): Token[] {
  const macros = predefinedMacros(source);
  const x: Expansion = { macros, cap, steps: 0, depth: 0 };
  const out: Token[] = [];
  const sections: Section[] = [];
  const keeping = () => sections.length === 0 || sections.at(-1)!.kept;
  let run: Token[] = [];
  const flush = () => {
    expand(run, x, new Set(), out);
    run = [];
  };
  for (const item of lex(source)) {
    if (typeof item === "string") {
      if (keeping()) run.push(item);
      continue;
    }
    flush();
    if (item.conditional) {
      const { kind, tokens } = item.conditional;
      if (kind === "if" || kind === "ifdef" || kind === "ifndef") {
        const outerKept = keeping();
        let holds = false;
        if (outerKept) {
          if (kind === "if") holds = conditionHolds(tokens, x);
          else {
            if (!isIdentifier(tokens[0])) throw new Unreadable();
            holds = isDefined(tokens[0], macros) === (kind === "ifdef");
          }
        }
        sections.push({ outerKept, kept: holds, done: holds, sawElse: false });
        continue;
      }
      const section = sections.at(-1);
      if (!section) throw new Unreadable();
      if (kind === "endif") {
        sections.pop();
        continue;
      }
      if (section.sawElse) throw new Unreadable();
      if (kind === "else") {
        section.sawElse = true;
        section.kept = section.outerKept && !section.done;
      } else {
        section.kept = section.outerKept && !section.done && conditionHolds(tokens, x);
      }
      section.done ||= section.kept;
      continue;
    }
    if (!keeping()) continue;
    // Redefining or undefining a reserved name is an error to the compiler.
    if (item.define) {
      if (isReserved(item.define.name)) throw new Unreadable();
      macros.set(item.define.name, { params: item.define.params, body: item.define.body });
    }
    if (item.undef) {
      if (isReserved(item.undef)) throw new Unreadable();
      macros.delete(item.undef);
    }
  }
  if (sections.length > 0) throw new Unreadable();
  flush();
  return out;
}

/** Index of the token that closes the bracket at `open`. */
function closing(tokens: readonly Token[], open: number): number {
  const pair: Record<string, string> = { "(": ")", "{": "}", "[": "]" };
  const opener = tokens[open]!;
  const closer = pair[opener];
  if (!closer) throw new Unreadable();
  let depth = 0;
  for (let i = open; i < tokens.length; i++) {
    if (tokens[i] === opener) depth++;
    else if (tokens[i] === closer && --depth === 0) return i;
  }
  throw new Unreadable();
}

interface Value {
  v: number;
  int: boolean;
}

const builtIns: Record<string, (...a: number[]) => number> = {
  abs: Math.abs,
  sign: Math.sign,
  floor: Math.floor,
  ceil: Math.ceil,
  fract: (x) => x - Math.floor(x),
  min: Math.min,
  max: Math.max,
  clamp: (x, lo, hi) => Math.min(Math.max(x, lo), hi),
  mix: (a, b, t) => a * (1 - t) + b * t,
  step: (edge, x) => (x < edge ? 0 : 1),
  smoothstep: (a, b, x) => {
    const t = Math.min(Math.max((x - a) / (b - a), 0), 1);
    return t * t * (3 - 2 * t);
  },
  mod: (x, y) => x - y * Math.floor(x / y),
  pow: Math.pow,
  exp: Math.exp,
  log: Math.log,
  exp2: (x) => 2 ** x,
  log2: Math.log2,
  sqrt: Math.sqrt,
  inversesqrt: (x) => 1 / Math.sqrt(x),
  sin: Math.sin,
  cos: Math.cos,
  tan: Math.tan,
  asin: Math.asin,
  acos: Math.acos,
  atan: (y, x) => (x === undefined ? Math.atan(y) : Math.atan2(y, x)),
  radians: (d) => (d * Math.PI) / 180,
  degrees: (r) => (r * 180) / Math.PI,
};

/** Evaluates a scalar constant expression; names are looked up in `constants`. */
class ConstantReader {
  private depth = 0;
  constructor(private readonly constants: ReadonlyMap<string, Token[] | null>) {}

  read(tokens: readonly Token[]): Value {
    const state = { tokens, at: 0 };
    const value = this.ternary(state);
    if (state.at !== tokens.length) throw new Unreadable();
    return value;
  }

  private ternary(s: { tokens: readonly Token[]; at: number }): Value {
    const test = this.binary(s, 0);
    if (s.tokens[s.at] !== "?") return test;
    s.at++;
    const yes = this.ternary(s);
    if (s.tokens[s.at++] !== ":") throw new Unreadable();
    const no = this.ternary(s);
    return test.v !== 0 ? yes : no;
  }

  private static readonly levels: string[][] = [["||"], ["^^"], ["&&"], ["==", "!="], ["<", ">", "<=", ">="], ["+", "-"], ["*", "/", "%"]];

  private binary(s: { tokens: readonly Token[]; at: number }, level: number): Value {
    if (level >= ConstantReader.levels.length) return this.unary(s);
    let left = this.binary(s, level + 1);
    for (;;) {
      const op = s.tokens[s.at];
      if (op === undefined || !ConstantReader.levels[level]!.includes(op)) return left;
      s.at++;
      const right = this.binary(s, level + 1);
      left = combine(op, left, right);
    }
  }

  private unary(s: { tokens: readonly Token[]; at: number }): Value {
    const t = s.tokens[s.at];
    if (t === "-" || t === "+" || t === "!") {
      s.at++;
      const inner = this.unary(s);
      if (t === "-") return { v: -inner.v, int: inner.int };
      if (t === "!") return { v: inner.v === 0 ? 1 : 0, int: true };
      return inner;
    }
    return this.primary(s);
  }

  private primary(s: { tokens: readonly Token[]; at: number }): Value {
    const t = s.tokens[s.at++];
    if (t === undefined) throw new Unreadable();
    if (t === "(") {
      const inner = this.ternary(s);
      if (s.tokens[s.at++] !== ")") throw new Unreadable();
      return inner;
    }
    if (/^0[xX]/.test(t)) return { v: parseInt(t, 16), int: true };
    if (/^[\d.]/.test(t)) {
      const int = /^\d+$/.test(t);
      // A leading 0 makes an integer octal, as in C.
      return { v: int && t.length > 1 && t.startsWith("0") ? parseInt(t, 8) : Number(t), int };
    }
    if (t === "true" || t === "false") return { v: t === "true" ? 1 : 0, int: true };
    if (!isIdentifier(t)) throw new Unreadable();
    if (s.tokens[s.at] === "(") {
      const close = closing(s.tokens, s.at);
      const args = splitTopLevel(s.tokens.slice(s.at + 1, close), ",").map((a) => this.read(a));
      s.at = close + 1;
      return call(t, args);
    }
    return this.constant(t);
  }

  private constant(name: string): Value {
    const tokens = this.constants.get(name);
    if (!tokens || this.depth > 64) throw new Unreadable();
    this.depth++;
    try {
      return this.read(tokens);
    } finally {
      this.depth--;
    }
  }
}

function combine(op: string, a: Value, b: Value): Value {
  const int = a.int && b.int;
  switch (op) {
    case "+":
      return { v: a.v + b.v, int };
    case "-":
      return { v: a.v - b.v, int };
    case "*":
      return { v: a.v * b.v, int };
    case "/":
      if (b.v === 0) throw new Unreadable();
      return { v: int ? Math.trunc(a.v / b.v) : a.v / b.v, int };
    case "%":
      if (b.v === 0) throw new Unreadable();
      return { v: a.v % b.v, int };
    case "<":
      return { v: Number(a.v < b.v), int: true };
    case ">":
      return { v: Number(a.v > b.v), int: true };
    case "<=":
      return { v: Number(a.v <= b.v), int: true };
    case ">=":
      return { v: Number(a.v >= b.v), int: true };
    case "==":
      return { v: Number(a.v === b.v), int: true };
    case "!=":
      return { v: Number(a.v !== b.v), int: true };
    case "&&":
      return { v: Number(a.v !== 0 && b.v !== 0), int: true };
    case "||":
      return { v: Number(a.v !== 0 || b.v !== 0), int: true };
    default:
      return { v: Number(a.v !== 0 !== (b.v !== 0)), int: true };
  }
}

function call(name: string, args: Value[]): Value {
  const one = args.length === 1 ? args[0]! : null;
  if (name === "int" && one) return { v: Math.trunc(one.v), int: true };
  if (name === "float" && one) return { v: one.v, int: false };
  if (name === "bool" && one) return { v: one.v !== 0 ? 1 : 0, int: true };
  const f = builtIns[name];
  if (!f || args.length === 0) throw new Unreadable();
  const v = f(...args.map((a) => a.v));
  if (!Number.isFinite(v)) throw new Unreadable();
  return { v, int: false };
}

function splitTopLevel(tokens: readonly Token[], separator: string): Token[][] {
  const parts: Token[][] = [[]];
  let depth = 0;
  for (const t of tokens) {
    if (t === "(" || t === "[" || t === "{") depth++;
    if (t === ")" || t === "]" || t === "}") depth--;
    if (t === separator && depth === 0) parts.push([]);
    else parts.at(-1)!.push(t);
  }
  return parts;
}

const qualifiers = new Set(["lowp", "mediump", "highp", "const", "in", "out", "inout", "invariant"]);

/** Every `const` scalar's expression by name; a name declared twice differently reads as unknown. */
function constantsOf(tokens: readonly Token[]): Map<string, Token[] | null> {
  const constants = new Map<string, Token[] | null>();
  for (let i = 0; i < tokens.length; i++) {
    if (tokens[i] !== "const") continue;
    let at = i + 1;
    while (qualifiers.has(tokens[at]!)) at++;
    at++; // the type
    const end = tokens.indexOf(";", at);
    if (end < 0) break;
    for (const declarator of splitTopLevel(tokens.slice(at, end), ",")) {
      const [name, eq, ...expression] = declarator;
      if (!isIdentifier(name) || eq !== "=") continue;
      const seen = constants.get(name);
      constants.set(name, seen === undefined || (seen !== null && seen.join(" ") === expression.join(" ")) ? expression : null);
    }
  }
  return constants;
}

/** The function bodies of the program by name (an overloaded name has several), as token ranges. */
function functionsOf(tokens: readonly Token[]): Map<string, [number, number][]> {
  const functions = new Map<string, [number, number][]>();
  for (let i = 0; i < tokens.length; i++) {
    if (tokens[i] !== "{") continue;
    const close = closing(tokens, i);
    if (tokens[i - 1] === ")") {
      let depth = 0;
      let open = i - 1;
      for (; open >= 0; open--) {
        if (tokens[open] === ")") depth++;
        if (tokens[open] === "(" && --depth === 0) break;
      }
      const name = tokens[open - 1];
      if (isIdentifier(name)) functions.set(name, [...(functions.get(name) ?? []), [i + 1, close]]);
    }
    i = close;
  }
  return functions;
}

/** Whether an index at `x` runs the loop once more. */
const holdsAt = (op: string, x: number, bound: number): boolean =>
  op === "<" ? x < bound : op === "<=" ? x <= bound : op === ">" ? x > bound : op === ">=" ? x >= bound : op === "==" ? x === bound : x !== bound;

/** Iterations of a loop read in real numbers: the index moves by `step` from `start` until the test fails. */
function exactIterations(op: string, start: number, bound: number, step: number): number {
  const span = bound - start;
  switch (op) {
    case "<":
      return span <= 0 ? 0 : step > 0 ? Math.ceil(span / step) : Infinity;
    case "<=":
      return span < 0 ? 0 : step > 0 ? Math.floor(span / step) + 1 : Infinity;
    case ">":
      return span >= 0 ? 0 : step < 0 ? Math.ceil(span / step) : Infinity;
    case ">=":
      return span > 0 ? 0 : step < 0 ? Math.floor(span / step) + 1 : Infinity;
    case "==":
      return span !== 0 ? 0 : step !== 0 ? 1 : Infinity;
    default: {
      if (span === 0) return 0;
      const n = span / step;
      return n > 0 && Number.isInteger(n) ? n : Infinity;
    }
  }
}

const intMin = -(2 ** 31);
const intMax = 2 ** 31 - 1;

/**
 * Iterations of an int index as the GPU runs them: in 32 bits, so a loop whose index would have to
 * pass the largest or smallest int to end wraps round instead, and never ends.
 */
function intIterations(op: string, start: number, bound: number, step: number): number {
  if (![start, bound, step].every((v) => Number.isInteger(v) && v >= intMin && v <= intMax)) throw new Unreadable();
  const n = exactIterations(op, start, bound, step);
  if (!Number.isFinite(n) || n === 0) return n;
  const last = start + n * step; // the value that ends the loop
  return last < intMin || last > intMax ? Infinity : n;
}

/**
 * Iterations of a float index as the GPU runs them: every value in 32 bits, each step rounded to
 * them, so a step too small for the index's size leaves it where it is. Stepped through up to the
 * limit; a longer loop is counted in real numbers (it is refused either way).
 */
function floatIterations(op: string, start: number, bound: number, step: number): number {
  const x0 = Math.fround(start);
  const b = Math.fround(bound);
  const d = Math.fround(step);
  let x = x0;
  for (let n = 0; n <= loopIterationLimit; n++) {
    if (!holdsAt(op, x, b)) return n;
    const next = Math.fround(x + d);
    if (next === x) return Infinity;
    x = next;
  }
  const counted = exactIterations(op, x0, b, d);
  return counted > loopIterationLimit ? counted : Infinity;
}

/** Iterations of one `for` header (the tokens between its parentheses). */
function headerIterations(header: readonly Token[], reader: ConstantReader): number {
  const [init, condition, stepPart, ...rest] = splitTopLevel(header, ";");
  if (!init || !condition || !stepPart || rest.length > 0) throw new Unreadable();
  let at = 0;
  while (qualifiers.has(init[at]!)) at++;
  let declared: string | null = null;
  if (init[at] === "int" || init[at] === "float") declared = init[at++]!;
  const index = init[at];
  if (!isIdentifier(index) || init[at + 1] !== "=") throw new Unreadable();
  const first = reader.read(init.slice(at + 2));
  const start = first.v;

  const relational = ["<=", ">=", "==", "!=", "<", ">"];
  let op: string;
  let bound: number;
  if (condition[0] === index && relational.includes(condition[1]!)) {
    op = condition[1]!;
    bound = reader.read(condition.slice(2)).v;
  } else if (condition.at(-1) === index && relational.includes(condition.at(-2)!)) {
    const flipped: Record<string, string> = { "<": ">", ">": "<", "<=": ">=", ">=": "<=", "==": "==", "!=": "!=" };
    op = flipped[condition.at(-2)!]!;
    bound = reader.read(condition.slice(0, -2)).v;
  } else {
    throw new Unreadable();
  }

  let step: number;
  const s = stepPart;
  if ((s[0] === index && s[1] === "++" && s.length === 2) || (s[0] === "++" && s[1] === index && s.length === 2)) step = 1;
  else if ((s[0] === index && s[1] === "--" && s.length === 2) || (s[0] === "--" && s[1] === index && s.length === 2)) step = -1;
  else if (s[0] === index && (s[1] === "+=" || s[1] === "-=")) step = (s[1] === "+=" ? 1 : -1) * reader.read(s.slice(2)).v;
  else throw new Unreadable();

  const isInt = declared !== null ? declared === "int" : first.int;
  return isInt ? intIterations(op, start, bound, step) : floatIterations(op, start, bound, step);
}

/** The index just after the statement that starts at `at`. */
function statementEnd(tokens: readonly Token[], at: number): number {
  const t = tokens[at];
  if (t === "{") return closing(tokens, at) + 1;
  if (t === "for" || t === "if") {
    if (tokens[at + 1] !== "(") throw new Unreadable();
    const end = statementEnd(tokens, closing(tokens, at + 1) + 1);
    return t === "if" && tokens[end] === "else" ? statementEnd(tokens, end + 1) : end;
  }
  let depth = 0;
  for (let i = at; i < tokens.length; i++) {
    if (tokens[i] === "(" || tokens[i] === "[") depth++;
    if (tokens[i] === ")" || tokens[i] === "]") depth--;
    if (tokens[i] === ";" && depth === 0) return i + 1;
  }
  throw new Unreadable();
}

/** Components of a value of each type: what one operation on it costs, in scalar steps. */
const typeWidths: Record<string, number> = {
  float: 1,
  int: 1,
  uint: 1,
  bool: 1,
  vec2: 2,
  ivec2: 2,
  uvec2: 2,
  bvec2: 2,
  vec3: 3,
  ivec3: 3,
  uvec3: 3,
  bvec3: 3,
  vec4: 4,
  ivec4: 4,
  uvec4: 4,
  bvec4: 4,
  mat2: 4,
  mat2x2: 4,
  mat2x3: 6,
  mat2x4: 8,
  mat3x2: 6,
  mat3: 9,
  mat3x3: 9,
  mat3x4: 12,
  mat4x2: 8,
  mat4x3: 12,
  mat4: 16,
  mat4x4: 16,
};

/**
 * The weights of the work count, in units of one operator on one component. Set from a software
 * renderer's timings, so that few kinds of statement cost more per unit than the device's
 * reference program (sines in a loop, see `deviceSpeed.ts`): a loop's own round costs several
 * operators, a transcendental many, a texture read more; a matrix product twice n³ for n × n.
 * Plain arithmetic written out, as most programs are, costs less per unit than the reference, so
 * the bound stays above what they draw.
 */
export const workWeights = {
  /** Every pixel: what the surface costs to fill, drawn or not. */
  pixel: 64,
  loopRound: 4,
  /** An `if`: the renderer keeps both sides' pixels apart. */
  branch: 6,
  textureRead: 64,
};

/** Operators, each one step for each component of its statement's widest value. */
const operators = new Set(["+", "-", "*", "/", "%", "+=", "-=", "*=", "/=", "%=", "++", "--", "<", ">", "<=", ">=", "==", "!=", "&&", "||", "^^", "!", "?", "<<", ">>", "&", "|", "^", "~", "<<=", ">>=", "&=", "|=", "^="]);

/** Built-in functions: their steps for each component of their statement's widest value. */
const builtInSteps: Record<string, number> = {
  sin: 24,
  cos: 24,
  tan: 32,
  asin: 32,
  acos: 32,
  atan: 32,
  sinh: 64,
  cosh: 64,
  tanh: 64,
  asinh: 64,
  acosh: 64,
  atanh: 64,
  exp: 48,
  log: 48,
  exp2: 48,
  log2: 48,
  pow: 80,
  sqrt: 16,
  inversesqrt: 16,
  abs: 1,
  sign: 1,
  floor: 1,
  ceil: 1,
  round: 1,
  roundEven: 1,
  trunc: 1,
  fract: 1,
  mod: 3,
  modf: 3,
  min: 1,
  max: 1,
  clamp: 2,
  mix: 2,
  step: 1,
  smoothstep: 4,
  dot: 1,
  cross: 2,
  normalize: 12,
  length: 11,
  distance: 12,
  reflect: 3,
  refract: 16,
  faceforward: 2,
  dFdx: 2,
  dFdy: 2,
  fwidth: 4,
  matrixCompMult: 1,
  outerProduct: 1,
  transpose: 1,
  inverse: 16,
  determinant: 16,
  lessThan: 1,
  lessThanEqual: 1,
  greaterThan: 1,
  greaterThanEqual: 1,
  equal: 1,
  notEqual: 1,
  any: 1,
  all: 1,
  not: 1,
  isnan: 1,
  isinf: 1,
  floatBitsToInt: 1,
  floatBitsToUint: 1,
  intBitsToFloat: 1,
  uintBitsToFloat: 1,
  packSnorm2x16: 4,
  unpackSnorm2x16: 4,
  packUnorm2x16: 4,
  unpackUnorm2x16: 4,
  packHalf2x16: 4,
  unpackHalf2x16: 4,
};

const textureReads = new Set([
  "texture2D",
  "texture2DProj",
  "texture2DLod",
  "texture2DProjLod",
  "texture2DLodEXT",
  "texture2DProjLodEXT",
  "texture2DGradEXT",
  "texture2DProjGradEXT",
  "textureCube",
  "textureCubeLod",
  "textureCubeLodEXT",
  "textureCubeGradEXT",
  "texture",
  "textureProj",
  "textureLod",
  "textureProjLod",
  "textureOffset",
  "textureProjOffset",
  "textureLodOffset",
  "textureProjLodOffset",
  "textureGrad",
  "textureGradOffset",
  "textureProjGrad",
  "textureProjGradOffset",
  "texelFetch",
  "texelFetchOffset",
  "textureSize",
]);

const matrixTypes = new Set(Object.keys(typeWidths).filter((t) => t.startsWith("mat")));

/** The widest value a statement handles, in components, and its widest matrix (0 for none). */
interface Width {
  width: number;
  matrix: number;
}

/**
 * The widest value each token's statement handles: the widest type it names, variable it uses or
 * function it calls (a name declared with several types counts as its widest), and the same of
 * matrices alone.
 */
function statementWidths(tokens: readonly Token[]): Width[] {
  const widths = new Map<string, number>(Object.entries(typeWidths));
  const matrices = new Map<string, number>([...matrixTypes].map((t) => [t, typeWidths[t]!]));
  const widen = (name: string, width: number, type: string) => {
    widths.set(name, Math.max(widths.get(name) ?? 0, width));
    const matrix = matrices.get(type);
    if (matrix !== undefined) matrices.set(name, Math.max(matrices.get(name) ?? 0, matrix));
  };
  // A structure is as wide as its members together.
  for (let i = 0; i < tokens.length; i++) {
    if (tokens[i] !== "struct" || !isIdentifier(tokens[i + 1]) || tokens[i + 2] !== "{") continue;
    const close = closing(tokens, i + 2);
    let sum = 0;
    for (let j = i + 3; j < close; j++) sum += typeWidths[tokens[j]!] ?? 0;
    widen(tokens[i + 1]!, Math.max(1, sum), "struct");
  }
  for (let i = 0; i + 1 < tokens.length; i++) {
    const type = tokens[i]!;
    const width = widths.get(type);
    if (width === undefined || !isIdentifier(tokens[i + 1]) || typeWidths[tokens[i + 1]!] !== undefined) continue;
    widen(tokens[i + 1]!, width, type);
    if (tokens[i + 2] === "(") continue; // a function: its calls are as wide as what it returns
    // Further declarators of the same declaration: `vec3 a = ..., b;`
    let depth = 0;
    for (let j = i + 2; j < tokens.length; j++) {
      const t = tokens[j]!;
      if (t === "(" || t === "[") depth++;
      else if (t === ")" || t === "]") {
        if (--depth < 0) break;
      } else if (depth === 0 && (t === ";" || t === "{" || t === "}")) break;
      else if (depth === 0 && t === "," && isIdentifier(tokens[j + 1])) widen(tokens[j + 1]!, width, type);
    }
  }
  // Names inside a call whose result is one number, or behind a swizzle, do not widen what holds them.
  const rangeWidth = (from: number, to: number): Width => {
    const range: Width = { width: 1, matrix: 0 };
    for (let j = from; j < to; j++) {
      const t = tokens[j]!;
      if (scalarResults.has(t) && tokens[j + 1] === "(") {
        j = closing(tokens, j + 1);
        continue;
      }
      if (tokens[j + 1] === "." && /^[xyzwrgbastpq]{1,4}$/.test(tokens[j + 2] ?? "")) {
        range.width = Math.max(range.width, tokens[j + 2]!.length);
        j += 2;
        continue;
      }
      range.width = Math.max(range.width, widths.get(t) ?? 1);
      range.matrix = Math.max(range.matrix, matrices.get(t) ?? 0);
    }
    return range;
  };
  const result = new Array<Width>(tokens.length);
  let from = 0;
  for (let i = 0; i <= tokens.length; i++) {
    const t = tokens[i];
    if (t !== undefined && t !== ";" && t !== "{" && t !== "}") continue;
    const statement = rangeWidth(from, i);
    for (let j = from; j <= i && j < tokens.length; j++) result[j] = statement;
    from = i + 1;
  }
  // Inside a call whose result is one number, its arguments' own width holds (outer calls first,
  // so an inner one has the last word); and a built-in call is as wide as its arguments.
  for (let i = 0; i + 1 < tokens.length; i++) {
    if (tokens[i + 1] !== "(" || tokens[i - 1] === ".") continue;
    if (scalarResults.has(tokens[i]!)) {
      const close = closing(tokens, i + 1);
      const inside = rangeWidth(i + 2, close);
      for (let j = i + 2; j < close; j++) result[j] = inside;
    }
  }
  for (let i = 0; i + 1 < tokens.length; i++) {
    if (tokens[i + 1] === "(" && builtInSteps[tokens[i]!] !== undefined && tokens[i - 1] !== ".") {
      result[i] = rangeWidth(i + 2, closing(tokens, i + 1));
    }
  }
  return result;
}

/** Built-ins whose result is one number, whatever the width of their arguments. */
const scalarResults = new Set(["dot", "length", "distance", "determinant", "any", "all"]);

interface Cost {
  /** Innermost loop bodies run per pixel. */
  iterations: number;
  /** Tokens once every call is replaced by its function's body. */
  size: number;
  /** Work per pixel in the worst case, in units of `workWeights`. */
  work: number;
}

/** What the count of a program came to. */
export type ProgramCount =
  | ({ kind: "counted" } & Cost)
  /** Preprocessed (`size` tokens), but its loops cannot be counted, or one never ends. */
  | { kind: "uncounted"; size: number }
  /** The preprocessor could not finish: `tooFar` when the expansion outgrew the size limit. */
  | { kind: "unexpanded"; tooFar: boolean };

/**
 * What a fragment program costs: its loop iterations per pixel (the innermost loop bodies run,
 * summed over the program's path from `main`), its size (once inlined, or all its tokens when
 * that is more: the compiler reads them all) and its worst-case work per pixel. `allowance`
 * tokens, a prefix that a renderer adds, count neither against the size limit nor in the size.
 */
export function countProgram(source: string, allowance = 0): ProgramCount {
  let tokens: Token[];
  try {
    tokens = preprocess(source, programSizeLimit + allowance);
  } catch (error) {
    if (error instanceof Unexpandable) return { kind: "unexpanded", tooFar: error.tooFar };
    throw error;
  }
  try {
    const reader = new ConstantReader(constantsOf(tokens));
    const functions = functionsOf(tokens);
    const widths = statementWidths(tokens);
    const costs = new Map<string, Cost>();
    const inProgress = new Set<string>();

    const functionCost = (name: string): Cost => {
      const known = costs.get(name);
      if (known !== undefined) return known;
      if (inProgress.has(name)) throw new Unreadable(); // recursion: GLSL has none
      inProgress.add(name);
      const bodies = functions.get(name)!.map(([from, to]) => rangeCost(from, to));
      const most = (of: (c: Cost) => number) => Math.max(0, ...bodies.map(of));
      const cost = { iterations: most((c) => c.iterations), size: most((c) => c.size), work: most((c) => c.work) };
      inProgress.delete(name);
      costs.set(name, cost);
      return cost;
    };

    /** The work of the tokens from `from` to `to` that are run once each, calls aside. */
    const plainWork = (from: number, to: number): number => {
      let work = 0;
      for (let i = from; i < to; i++) {
        const t = tokens[i]!;
        const { width, matrix } = widths[i]!;
        if (t === "if") {
          work += workWeights.branch;
          continue;
        }
        if (operators.has(t)) {
          // A product of n × n matrices is n³ multiplications and additions.
          work += matrix > 0 && (t === "*" || t === "*=") ? 2 * matrix * Math.sqrt(matrix) : width;
          continue;
        }
        if (tokens[i + 1] !== "(" || tokens[i - 1] === ".") continue;
        if (textureReads.has(t)) work += workWeights.textureRead;
        else work += (builtInSteps[t] ?? 0) * width;
      }
      return work;
    };

    /** Calls made by the tokens from `from` to `to`, run once each. */
    const callsIn = (from: number, to: number): Cost => {
      const sum = { iterations: 0, size: 0, work: 0 };
      for (let i = from; i < to; i++) {
        const t = tokens[i]!;
        if (!functions.has(t) || tokens[i + 1] !== "(" || tokens[i - 1] === ".") continue;
        const called = functionCost(t);
        sum.iterations += called.iterations;
        sum.size += called.size;
        sum.work += called.work;
      }
      return sum;
    };

    const rangeCost = (from: number, to: number): Cost => {
      let iterations = 0;
      let size = 0;
      let work = 0;
      for (let i = from; i < to; ) {
        const t = tokens[i]!;
        if (t === "while" || t === "do") throw new Unreadable();
        if (t === "for") {
          if (tokens[i + 1] !== "(") throw new Unreadable();
          const headerEnd = closing(tokens, i + 1);
          const n = headerIterations(tokens.slice(i + 2, headerEnd), reader);
          const bodyEnd = statementEnd(tokens, headerEnd + 1);
          const body = tokens[headerEnd + 1] === "{" ? rangeCost(headerEnd + 2, bodyEnd - 1) : rangeCost(headerEnd + 1, bodyEnd);
          if (n > 0) iterations += n * Math.max(1, body.iterations);
          size += headerEnd + 1 - i + body.size;
          // The initialiser once; the test, the step and the loop's own step on every round, the
          // test once more to leave.
          const initEnd = tokens.indexOf(";", i + 2);
          work += plainWork(i, initEnd + 1) + callsIn(i, initEnd + 1).work;
          const round = plainWork(initEnd + 1, headerEnd + 1) + callsIn(initEnd + 1, headerEnd + 1).work + workWeights.loopRound;
          work += round + (n > 0 ? n * (round + body.work) : 0);
          i = bodyEnd;
          continue;
        }
        size++;
        work += plainWork(i, i + 1);
        if (functions.has(t) && tokens[i + 1] === "(" && tokens[i - 1] !== ".") {
          const called = functionCost(t);
          iterations += called.iterations;
          size += called.size;
          work += called.work;
        }
        i++;
      }
      return { iterations, size, work };
    };

    if (!functions.has("main")) return { kind: "uncounted", size: tokens.length - allowance };
    const total = functionCost("main");
    if (!Number.isFinite(total.iterations) || !Number.isFinite(total.work)) return { kind: "uncounted", size: tokens.length - allowance };
    return { kind: "counted", iterations: total.iterations, size: Math.max(total.size, tokens.length) - allowance, work: workWeights.pixel + total.work };
  } catch (error) {
    if (error instanceof Unreadable) return { kind: "uncounted", size: tokens.length - allowance };
    throw error;
  }
}

/** The tokens `text` comes to after the preprocessor; null when it cannot finish. */
export function expandedTokenCount(text: string): number | null {
  try {
    return preprocess(text, programSizeLimit).length;
  } catch (error) {
    if (error instanceof Unexpandable) return null;
    throw error;
  }
}

/** The cost of a program whose loops can be counted; null otherwise. */
export function programCost(source: string): Cost | null {
  const count = countProgram(source);
  return count.kind === "counted" ? { iterations: count.iterations, size: count.size, work: count.work } : null;
}

/** Loop iterations per pixel of a fragment program; null when they cannot be counted. */
export function loopIterationsPerPixel(source: string): number | null {
  return programCost(source)?.iterations ?? null;
}

/** A whole number of any size as plain digits. */
export const iterationText = (n: number) => n.toLocaleString("en-US", { useGrouping: false, maximumFractionDigits: 0 });
