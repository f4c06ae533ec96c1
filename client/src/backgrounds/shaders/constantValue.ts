// The value of a constant expression, as a compiler folds it: integer literals in any base,
// floats in 32 bits, arithmetic on constants, the constructors and a few built-ins of constants.
// What a name stands for is the caller's to say, from the scope it keeps.
import { callArguments, calledName } from "./glslCalls";
import type { AstNode } from "./glslText";

/** A constant's value: its type, and the number (true is 1). */
export interface Constant {
  type: "int" | "uint" | "float" | "bool";
  value: number;
}

/** The value of a constant expression, or null when it is not one. */
export type ConstantOf = (node: AstNode) => Constant | null;

/** The value of `node`, with `named` giving a name's constant value; null when it is not a constant expression. */
export function constantValue(node: AstNode, named: (name: string) => Constant | null): Constant | null {
  switch (node.type) {
    case "int_constant":
    case "uint_constant": {
      const token = node.token.replace(/[uU]$/, "");
      const value = /^0[xX]/.test(token) ? parseInt(token.slice(2), 16) : /^0\d/.test(token) ? parseInt(token, 8) : parseInt(token, 10);
      return Number.isFinite(value) ? { type: node.type === "int_constant" ? "int" : "uint", value } : null;
    }
    case "float_constant": {
      const value = Math.fround(parseFloat(node.token.replace(/[fF]$/, "")));
      return Number.isFinite(value) ? { type: "float", value } : null;
    }
    case "bool_constant":
      return { type: "bool", value: node.token === "true" ? 1 : 0 };
    case "group":
      return constantValue(node.expression, named);
    case "identifier":
      return named(node.identifier);
    case "unary": {
      const inner = constantValue(node.expression, named);
      if (!inner) return null;
      if (node.operator.literal === "-") return { ...inner, value: -inner.value };
      if (node.operator.literal === "+") return inner;
      return null;
    }
    case "binary": {
      const a = constantValue(node.left, named);
      const b = constantValue(node.right, named);
      if (!a || !b || a.type === "bool" || b.type === "bool") return null;
      const isFloat = a.type === "float" || b.type === "float";
      const result = arithmeticValue(node.operator.literal, a.value, b.value, isFloat);
      return result === null ? null : { type: isFloat ? "float" : a.type, value: result };
    }
    case "function_call": {
      const name = calledName(node);
      const args = callArguments(node).map((a) => constantValue(a, named));
      if (args.some((a) => a === null) || args.length === 0) return null;
      const values = args.map((a) => a!.value);
      if (name === "int") return { type: "int", value: Math.trunc(values[0]!) };
      if (name === "uint") return { type: "uint", value: Math.trunc(values[0]!) };
      if (name === "float") return { type: "float", value: Math.fround(values[0]!) };
      const f = constantFunctions[name ?? ""];
      if (!f || args.length !== f.length) return null;
      const isFloat = args.some((a) => a!.type === "float");
      return { type: isFloat ? "float" : args[0]!.type, value: isFloat ? Math.fround(f(...values)) : f(...values) };
    }
    default:
      return null;
  }
}

function arithmeticValue(op: string, a: number, b: number, isFloat: boolean): number | null {
  const v = op === "+" ? a + b : op === "-" ? a - b : op === "*" ? a * b : op === "/" ? (b === 0 ? null : a / b) : op === "%" && !isFloat && b !== 0 ? a % b : null;
  if (v === null) return null;
  return isFloat ? Math.fround(v) : Math.trunc(v) | 0;
}

const constantFunctions: Record<string, (...x: number[]) => number> = {
  abs: (x) => Math.abs(x),
  floor: (x) => Math.floor(x),
  ceil: (x) => Math.ceil(x),
  sign: (x) => Math.sign(x),
  min: (a, b) => Math.min(a, b),
  max: (a, b) => Math.max(a, b),
  clamp: (x, lo, hi) => Math.min(Math.max(x, lo), hi),
  pow: (a, b) => a ** b,
  sqrt: (x) => Math.sqrt(x),
  exp2: (x) => 2 ** x,
  log2: (x) => Math.log2(x),
};
