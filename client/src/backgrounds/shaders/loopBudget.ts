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
// drivers do), in tokens: building a program for the GPU takes time in proportion to it.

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

/** Expansion that grows beyond this many tokens is taken as unreadable. */
const expansionCap = 200_000;

class Unreadable extends Error {}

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

function expand(tokens: readonly Token[], macros: ReadonlyMap<string, Macro>, disabled: ReadonlySet<string>, out: Token[]): void {
  for (let i = 0; i < tokens.length; ) {
    const t = tokens[i]!;
    const macro = isIdentifier(t) && !disabled.has(t) ? macros.get(t) : undefined;
    if (!macro || (macro.params !== null && tokens[i + 1] !== "(")) {
      out.push(t);
      i++;
    } else {
      const inner = new Set(disabled).add(t);
      if (macro.params === null) {
        expand(macro.body, macros, inner, out);
        i++;
      } else {
        const { args, next } = macroArguments(tokens, i + 1);
        if (args.length !== macro.params.length) throw new Unreadable();
        const substituted: Token[] = [];
        for (const b of macro.body) {
          const at = macro.params.indexOf(b);
          if (at < 0) substituted.push(b);
          else expand(args[at]!, macros, disabled, substituted);
        }
        expand(substituted, macros, inner, out);
        i = next;
      }
    }
    if (out.length > expansionCap) throw new Unreadable();
  }
}

/** The value of an `#if` or `#elif` line: `defined` answered, macros expanded, integer arithmetic. */
function conditionHolds(tokens: readonly Token[], macros: ReadonlyMap<string, Macro>): boolean {
  const answered: Token[] = [];
  for (let i = 0; i < tokens.length; i++) {
    if (tokens[i] !== "defined") {
      answered.push(tokens[i]!);
      continue;
    }
    const bracketed = tokens[i + 1] === "(";
    const name = tokens[bracketed ? i + 2 : i + 1];
    if (!isIdentifier(name) || (bracketed && tokens[i + 3] !== ")")) throw new Unreadable();
    answered.push(macros.has(name) ? "1" : "0");
    i += bracketed ? 3 : 1;
  }
  const expanded: Token[] = [];
  expand(answered, macros, new Set(), expanded);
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

/** One `#if` … `#endif` section being read: whether its current part is kept, and whether one was. */
interface Section {
  outerKept: boolean;
  kept: boolean;
  done: boolean;
  sawElse: boolean;
}

/** The program's tokens after the preprocessor: conditional sections chosen, macros applied. */
function preprocess(source: string): Token[] {
  const macros = new Map<string, Macro>();
  const out: Token[] = [];
  const sections: Section[] = [];
  const keeping = () => sections.length === 0 || sections.at(-1)!.kept;
  let run: Token[] = [];
  const flush = () => {
    expand(run, macros, new Set(), out);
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
          if (kind === "if") holds = conditionHolds(tokens, macros);
          else {
            if (!isIdentifier(tokens[0])) throw new Unreadable();
            holds = macros.has(tokens[0]) === (kind === "ifdef");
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
        section.kept = section.outerKept && !section.done && conditionHolds(tokens, macros);
      }
      section.done ||= section.kept;
      continue;
    }
    if (!keeping()) continue;
    if (item.define) macros.set(item.define.name, { params: item.define.params, body: item.define.body });
    if (item.undef) macros.delete(item.undef);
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

interface Cost {
  /** Innermost loop bodies run per pixel. */
  iterations: number;
  /** Tokens once every call is replaced by its function's body. */
  size: number;
}

/**
 * What a fragment program costs: its loop iterations per pixel (the innermost loop bodies run,
 * summed over the program's path from `main`) and its size once inlined. Null when its loops
 * cannot be counted, or one of them never ends.
 */
export function programCost(source: string): Cost | null {
  try {
    const tokens = preprocess(source);
    const reader = new ConstantReader(constantsOf(tokens));
    const functions = functionsOf(tokens);
    const costs = new Map<string, Cost>();
    const inProgress = new Set<string>();

    const functionCost = (name: string): Cost => {
      const known = costs.get(name);
      if (known !== undefined) return known;
      if (inProgress.has(name)) throw new Unreadable(); // recursion: GLSL has none
      inProgress.add(name);
      const bodies = functions.get(name)!.map(([from, to]) => rangeCost(from, to));
      const cost = { iterations: Math.max(0, ...bodies.map((c) => c.iterations)), size: Math.max(0, ...bodies.map((c) => c.size)) };
      inProgress.delete(name);
      costs.set(name, cost);
      return cost;
    };

    const rangeCost = (from: number, to: number): Cost => {
      let iterations = 0;
      let size = 0;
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
          i = bodyEnd;
          continue;
        }
        size++;
        if (functions.has(t) && tokens[i + 1] === "(" && tokens[i - 1] !== ".") {
          const called = functionCost(t);
          iterations += called.iterations;
          size += called.size;
        }
        i++;
      }
      return { iterations, size };
    };

    if (!functions.has("main")) return null;
    const total = functionCost("main");
    return Number.isFinite(total.iterations) ? total : null;
  } catch (error) {
    if (error instanceof Unreadable) return null;
    throw error;
  }
}

/** Loop iterations per pixel of a fragment program; null when they cannot be counted. */
export function loopIterationsPerPixel(source: string): number | null {
  return programCost(source)?.iterations ?? null;
}

/** A whole number of any size as plain digits. */
export const iterationText = (n: number) => n.toLocaleString("en-US", { useGrouping: false, maximumFractionDigits: 0 });
