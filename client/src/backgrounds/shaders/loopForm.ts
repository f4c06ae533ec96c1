// The one loop a shader may have, in every GLSL version: the `for` loop of GLSL ES 1.00's limits
// for WebGL (its Appendix A). Its index is an int or a float declared in the header and set from a
// constant, the test compares the index with a constant, the step adds or takes a constant, and
// the body never writes the index (no assignment, no ++ or --, no `out` or `inout` argument). Such
// a loop ends, and how many rounds it runs is known before it runs, counted as the GPU counts: an
// int index in 32 bits (a loop that would have to pass the largest int never ends), a float index
// in 32-bit steps (a step too small to move it leaves it where it is). `while` and `do` loops,
// and `for` loops of any other form, are not counted.
import type { ConstantOf } from "./constantValue";
import { callArguments, calledName } from "./glslCalls";
import type { AstNode } from "./glslText";

/** Whether calling `name` with `argCount` arguments writes its argument at `index` (`out`, `inout`). */
export type WritesArgument = (name: string, argCount: number, index: number) => boolean;

/** Rounds of a loop of the form, or null for a loop that is not of it or never ends. */
export function loopRounds(loop: Extract<AstNode, { type: "for_statement" }>, constant: ConstantOf, writes: WritesArgument, limit: number): number | null {
  const header = indexOf(loop.init, constant);
  if (header === null) return null;
  const { name, type, start } = header;
  const condition = loop.condition as AstNode | null;
  if (!condition || condition.type !== "binary" || !isName(condition.left, name)) return null;
  const op = condition.operator.literal;
  if (!["<", "<=", ">", ">=", "==", "!="].includes(op)) return null;
  const bound = constant(condition.right);
  if (bound === null || bound.type === "bool") return null;
  const step = stepOf(loop.operation, name, constant);
  if (step === null || writesName(loop.body, name, writes)) return null;
  return type === "int" ? intRounds(op, start, bound.value, step) : floatRounds(op, start, bound.value, step, limit);
}

function isName(node: AstNode | null | undefined, name: string): boolean {
  return node?.type === "identifier" && node.identifier === name;
}

/** The index of a loop header: one int or float declared and set from a constant. */
function indexOf(init: AstNode | null, constant: ConstantOf): { name: string; type: "int" | "float"; start: number } | null {
  if (!init || init.type !== "declarator_list" || init.declarations.length !== 1) return null;
  const specifier = init.specified_type.specifier;
  if (specifier.quantifier || specifier.specifier.type !== "keyword") return null;
  const type = specifier.specifier.token;
  if (type !== "int" && type !== "float") return null;
  const declared = init.declarations[0]!;
  if (declared.quantifier || !declared.initializer) return null;
  const start = constant(declared.initializer);
  if (start === null || start.type === "bool") return null;
  return { name: declared.identifier.identifier, type, start: type === "int" ? Math.trunc(start.value) : Math.fround(start.value) };
}

/** What the step adds to the index each round; null for another kind of step. */
function stepOf(operation: AstNode | null, name: string, constant: ConstantOf): number | null {
  if (!operation) return null;
  if ((operation.type === "postfix" && isName(operation.expression, name) && operation.postfix.type === "literal") || (operation.type === "unary" && isName(operation.expression, name))) {
    const op = operation.type === "postfix" ? (operation.postfix as { literal: string }).literal : operation.operator.literal;
    if (op === "++") return 1;
    if (op === "--") return -1;
    return null;
  }
  if (operation.type === "assignment" && isName(operation.left, name)) {
    const by = constant(operation.right);
    if (by === null || by.type === "bool") return null;
    if (operation.operator.literal === "+=") return by.value;
    if (operation.operator.literal === "-=") return -by.value;
  }
  return null;
}

/** The variable a written expression names at its root (`a` of `a.x`, `a[i]`, `(a)`). */
function rootName(node: AstNode | null | undefined): string | null {
  if (!node) return null;
  if (node.type === "identifier") return node.identifier;
  if (node.type === "postfix") return rootName(node.expression);
  if (node.type === "group") return rootName(node.expression);
  return null;
}

/** Whether anything under `node` writes the variable `name`. */
function writesName(node: unknown, name: string, writes: WritesArgument): boolean {
  if (node === null || typeof node !== "object") return false;
  if (Array.isArray(node)) return node.some((n) => writesName(n, name, writes));
  const n = node as AstNode;
  if (n.type === "assignment" && rootName(n.left) === name) return true;
  if ((n.type === "unary" && ["++", "--"].includes(n.operator.literal)) || (n.type === "postfix" && n.postfix.type === "literal")) {
    if (rootName(n.expression) === name) return true;
  }
  if (n.type === "function_call") {
    const called = calledName(n);
    const args = callArguments(n);
    for (const [i, arg] of args.entries()) if (rootName(arg) === name && called !== null && writes(called, args.length, i)) return true;
  }
  for (const [key, value] of Object.entries(n)) {
    if (key !== "type" && key !== "location" && writesName(value, name, writes)) return true;
  }
  return false;
}

/** Whether an index at `x` runs the loop once more. */
const holdsAt = (op: string, x: number, bound: number): boolean =>
  op === "<" ? x < bound : op === "<=" ? x <= bound : op === ">" ? x > bound : op === ">=" ? x >= bound : op === "==" ? x === bound : x !== bound;

const intMin = -(2 ** 31);
const intMax = 2 ** 31 - 1;

/** Rounds of an int index, or null when it would have to wrap past the largest or smallest int. */
function intRounds(op: string, start: number, rawBound: number, rawStep: number): number | null {
  const bound = Math.trunc(rawBound);
  const step = Math.trunc(rawStep);
  if (!holdsAt(op, start, bound)) return 0;
  if (step === 0) return null;
  let rounds: number;
  if (op === "==") rounds = 1;
  else if (op === "!=") {
    if ((bound - start) % step !== 0 || (bound - start) / step < 0) return null;
    rounds = (bound - start) / step;
  } else {
    const up = op === "<" || op === "<=";
    if (up !== step > 0) return null;
    const reach = op === "<=" || op === ">=" ? bound + Math.sign(step) : bound;
    rounds = Math.ceil((reach - start) / step);
  }
  const after = start + rounds * step;
  return after > intMax || after < intMin ? null : rounds;
}

/** Rounds of a float index in 32-bit steps; past `limit` rounds, the count in real numbers. */
function floatRounds(op: string, start: number, bound: number, rawStep: number, limit: number): number | null {
  const step = Math.fround(rawStep);
  let x = start;
  for (let rounds = 0; rounds <= limit; rounds++) {
    if (!holdsAt(op, x, bound)) return rounds;
    const next = Math.fround(x + step);
    if (next === x) return null;
    // An index that passed its bound of `!=` never meets it again.
    if (op === "!=" && Math.sign(bound - next) !== Math.sign(bound - x) && next !== bound) return null;
    x = next;
  }
  if (op === "!=" || op === "==") return null;
  const up = op === "<" || op === "<=";
  if (up !== step > 0) return null;
  return Math.max(limit + 1, Math.ceil((bound - start) / step));
}
