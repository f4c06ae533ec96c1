// What a parsed fragment program costs for each pixel, in its worst case: every statement on the
// way from `main`, both sides of every branch, every loop to its exact count (loops of another
// form are not counted at all), each call with its function's cost. Each operation is weighed by
// the components of the values it handles, known from the parse: a declared variable's type, a
// structure's member, a swizzle, a built-in's result. What depends only on uniforms and constants
// is the same on every round of a loop, and is counted once, as compilers hoist it out. Beside the work, the loop rounds (the
// innermost bodies run) and the program's size once every function is inlined into `main`, as
// the drivers build it.
import { generate } from "@shaderfrog/glsl-parser";
import { tokenCount, type AstNode, type Program } from "./glslText";
import {
  arithmeticType,
  bool,
  builtInResult,
  builtInVariables,
  componentCount,
  fieldType,
  float,
  indexedType,
  int,
  isBuiltInTypeName,
  isMatrix,
  matrixShape,
  type ValueType,
} from "./glslTypes";
import { constantValue, type Constant } from "./constantValue";
import { callArguments, calledName } from "./glslCalls";
import { loopRounds } from "./loopForm";
import { builtInSteps, textureReads, workWeights } from "./workWeights";

export const loopIterationLimit = 10_000;

export interface ProgramCost {
  /** Innermost loop bodies run per pixel. */
  iterations: number;
  /** Tokens once every call is replaced by its function's body. */
  size: number;
  /** Work per pixel in the worst case, in units of `workWeights`. */
  work: number;
  /** The part of `work` that depends only on uniforms and constants: once, whatever the loops around it. */
  invariant: number;
}

type Node<T extends AstNode["type"]> = Extract<AstNode, { type: T }>;
type FunctionNode = Node<"function">;

interface Binding {
  type: ValueType;
  /** Its value, for a `const` set from a constant expression. */
  constant: Constant | null;
  /** A uniform or a constant: the same for every round of every loop. */
  invariant: boolean;
}

/** A loop not of the counted form, a call that recurses, or no `main`. */
class Uncounted extends Error {}

const none = (): ProgramCost => ({ iterations: 0, size: 0, work: 0, invariant: 0 });
const add = (a: ProgramCost, b: ProgramCost): ProgramCost => ({
  iterations: a.iterations + b.iterations,
  size: a.size + b.size,
  work: a.work + b.work,
  invariant: a.invariant + b.invariant,
});
/** `cost` with `work` more, done on each round. */
const plus = (cost: ProgramCost, work: number): ProgramCost => ({ ...cost, work: cost.work + work });

/** An expression's type, the work of evaluating it once, and whether uniforms and constants alone make it. */
interface Evaluated {
  type: ValueType;
  cost: ProgramCost;
  invariant: boolean;
}

const arithmeticOps = new Set(["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"]);
const comparisonOps = new Set(["<", ">", "<=", ">=", "==", "!="]);
const logicalOps = new Set(["&&", "||", "^^"]);

/** A program's worst-case cost per pixel from `main`; null when a loop cannot be counted. */
export function countWork(program: Program): ProgramCost | null {
  try {
    return new WorkCounter(program).total();
  } catch (error) {
    if (error instanceof Uncounted) return null;
    throw error;
  }
}

class WorkCounter {
  private readonly structures = new Map<string, Map<string, ValueType>>();
  private readonly functions = new Map<string, FunctionNode[]>();
  private readonly scopes: Map<string, Binding>[] = [new Map()];
  private readonly costs = new Map<FunctionNode, ProgramCost>();
  private readonly inProgress = new Set<FunctionNode>();
  /**
   * For each loop being counted (null for a switch, whose `break` leaves the switch alone), the
   * cost of the branches that leave it: such a branch runs once at most, not on every round.
   */
  private readonly leaving: (ProgramCost | null)[] = [];

  constructor(private readonly program: Program) {}

  total(): ProgramCost {
    // The globals (uniforms, varyings, constants, structures) and every function, before any body.
    for (const statement of this.program.program) {
      if (statement.type === "function") {
        const name = statement.prototype.header.name.identifier;
        this.functions.set(name, [...(this.functions.get(name) ?? []), statement]);
      } else if (statement.type === "declaration_statement") this.declare(statement);
    }
    const main = this.functions.get("main")?.[0];
    if (!main) throw new Uncounted();
    const cost = this.functionCost(main);
    return { ...cost, size: Math.max(cost.size, tokenCount(generate(this.program))), work: workWeights.pixel + cost.work };
  }

  /** The value of a constant expression in scope; null when it is not one. */
  private constant = (node: AstNode): Constant | null => constantValue(node, (name) => this.lookup(name)?.constant ?? null);

  private lookup(name: string): Binding | null {
    for (let i = this.scopes.length - 1; i >= 0; i--) {
      const found = this.scopes[i]!.get(name);
      if (found) return found;
    }
    const builtIn = builtInVariables[name];
    return builtIn ? { type: builtIn, constant: null, invariant: false } : null;
  }

  private bind(name: string, binding: Binding) {
    this.scopes.at(-1)!.set(name, binding);
  }

  private scoped<T>(run: () => T): T {
    this.scopes.push(new Map());
    try {
      return run();
    } finally {
      this.scopes.pop();
    }
  }

  /** The type a type specifier names, registering a structure it defines. */
  private typeOf(specifier: Node<"type_specifier">, quantifier: readonly unknown[] | null | undefined): ValueType {
    const s = specifier.specifier;
    let name = "float";
    if (s.type === "keyword") name = s.token;
    else if (s.type === "identifier" || s.type === "type_name") name = s.identifier;
    else if (s.type === "struct") {
      name = s.typeName?.identifier ?? `struct#${this.structures.size}`;
      const members = new Map<string, ValueType>();
      for (const member of s.declarations) {
        const d = member.declaration;
        for (const q of d.declarations) members.set(q.identifier.identifier, this.typeOf(d.specified_type.specifier, q.quantifier ?? d.specified_type.specifier.quantifier));
      }
      this.structures.set(name, members);
    }
    const arrayed = (quantifier && quantifier.length > 0) || (specifier.quantifier && specifier.quantifier.length > 0);
    return arrayed ? { name, length: this.arrayLength(quantifier ?? specifier.quantifier) } : { name };
  }

  private arrayLength(quantifier: readonly unknown[] | null): number {
    const first = quantifier?.[0] as Node<"array_specifier"> | undefined;
    const size = first?.expression ? this.constant(first.expression) : null;
    return size && size.value > 0 ? size.value : 1;
  }

  /** Binds the names a declaration statement declares; the work of their initialisers. */
  private declare(statement: Node<"declaration_statement">): ProgramCost {
    const d = statement.declaration;
    if (d.type !== "declarator_list") return none();
    const qualifiers = d.specified_type.qualifiers ?? [];
    const isConst = qualifiers.some((q) => q.type === "keyword" && q.token === "const");
    const isUniform = qualifiers.some((q) => q.type === "keyword" && q.token === "uniform");
    let cost = none();
    for (const declared of d.declarations) {
      const type = this.typeOf(d.specified_type.specifier, declared.quantifier);
      let constant: Constant | null = null;
      if (declared.initializer) {
        cost = add(cost, this.expression(declared.initializer).cost);
        if (isConst) constant = this.constant(declared.initializer);
      }
      this.bind(declared.identifier.identifier, { type, constant, invariant: isUniform || constant !== null });
    }
    // A structure declared alone (`struct S { … };`) is registered by `typeOf` above.
    if (d.declarations.length === 0) this.typeOf(d.specified_type.specifier, null);
    return cost;
  }

  private functionCost(fn: FunctionNode): ProgramCost {
    const known = this.costs.get(fn);
    if (known) return known;
    if (this.inProgress.has(fn)) throw new Uncounted(); // GLSL has no recursion
    this.inProgress.add(fn);
    // A function sees the globals and its parameters, never its caller's locals; its `return`
    // leaves the function, not the caller's loop.
    const saved = this.scopes.splice(1);
    const savedLeaving = this.leaving.splice(0);
    try {
      const cost = this.scoped(() => {
        for (const p of fn.prototype.parameters ?? []) {
          if (p.identifier) this.bind(p.identifier.identifier, { type: this.typeOf(p.specifier, p.quantifier), constant: null, invariant: false });
        }
        return this.statement(fn.body);
      });
      const result = { ...cost, size: cost.size + tokenCount(generate(fn.body)) };
      this.costs.set(fn, result);
      return result;
    } finally {
      this.scopes.splice(1, this.scopes.length - 1, ...saved);
      this.leaving.splice(0, this.leaving.length, ...savedLeaving);
      this.inProgress.delete(fn);
    }
  }

  /** The user's function a call reaches: the overloads of its name with as many parameters. */
  private overloads(name: string, argCount: number): FunctionNode[] {
    return (this.functions.get(name) ?? []).filter((f) => (f.prototype.parameters ?? []).filter((p) => p.identifier).length === argCount);
  }

  writesArgument = (name: string, argCount: number, index: number): boolean => {
    if (name === "modf") return index === 1;
    return this.overloads(name, argCount).some((f) => {
      const qualifiers = f.prototype.parameters?.[index]?.qualifier ?? [];
      return qualifiers.some((q) => q.type === "keyword" && (q.token === "out" || q.token === "inout"));
    });
  };

  private statement(node: AstNode | null | undefined): ProgramCost {
    if (!node) return none();
    switch (node.type) {
      case "compound_statement":
        return this.scoped(() => node.statements.reduce((sum, s) => add(sum, this.statement(s)), none()));
      case "declaration_statement":
        return this.declare(node);
      case "expression_statement":
        return node.expression ? this.expression(node.expression).cost : none();
      case "if_statement": {
        let cost = plus(this.expression(node.condition).cost, workWeights.branch);
        for (const part of [node.body, ...(node.else ?? [])]) {
          if (part.type === "keyword") continue;
          const side = this.scoped(() => this.statement(part));
          const loop = this.leaving.at(-1);
          if (loop && leavesLoop(part)) {
            this.leaving[this.leaving.length - 1] = add(loop, side);
            cost.size += side.size;
          } else cost = add(cost, side);
        }
        return cost;
      }
      case "for_statement":
        return this.scoped(() => this.loop(node));
      case "while_statement":
      case "do_statement":
        throw new Uncounted();
      case "switch_statement": {
        let cost = this.expression(node.expression).cost;
        this.leaving.push(null);
        try {
          for (const c of node.cases) {
            const statements = (c as { statements?: AstNode[] }).statements ?? [];
            cost = add(cost, this.scoped(() => statements.reduce((sum, s) => add(sum, this.statement(s)), none())));
            cost.work += workWeights.branch;
          }
        } finally {
          this.leaving.pop();
        }
        return cost;
      }
      case "return_statement":
        return node.expression ? this.expression(node.expression).cost : none();
      default:
        return none();
    }
  }

  private loop(node: Node<"for_statement">): ProgramCost {
    const init = node.init?.type === "declarator_list" ? this.declare({ type: "declaration_statement", declaration: node.init } as Node<"declaration_statement">) : none();
    const rounds = loopRounds(node, this.constant, this.writesArgument, loopIterationLimit);
    if (rounds === null) throw new Uncounted();
    const test = node.condition ? this.expression(node.condition as AstNode).cost : none();
    const step = node.operation ? this.expression(node.operation).cost : none();
    this.leaving.push(none());
    let body: ProgramCost;
    let leaving: ProgramCost;
    try {
      body = this.scoped(() => this.statement(node.body));
    } finally {
      leaving = this.leaving.pop()!;
    }
    // The test on every round and once more to leave; the body and the step on every round; a
    // branch that leaves the loop once at most; what uniforms and constants alone make, once.
    const hoisted = test.invariant + step.invariant + body.invariant + leaving.work;
    const round = test.work - test.invariant + step.work - step.invariant + body.work - body.invariant + workWeights.loopRound;
    const ran = rounds > 0;
    return {
      iterations: rounds * Math.max(1, body.iterations) + (ran ? leaving.iterations : 0),
      size: init.size + test.size + step.size + body.size + leaving.size,
      work: init.work + test.work + rounds * round + (ran ? hoisted : 0),
      invariant: init.invariant + test.invariant + (ran ? test.invariant + step.invariant + body.invariant + leaving.invariant : 0),
    };
  }

  /** An expression's type and the work of evaluating it once; all of it invariant when uniforms and constants alone make it. */
  private expression(node: AstNode): Evaluated {
    const evaluated = this.evaluate(node);
    return evaluated.invariant ? { ...evaluated, cost: { ...evaluated.cost, invariant: evaluated.cost.work } } : evaluated;
  }

  private evaluate(node: AstNode): Evaluated {
    const plain = (type: ValueType, work = 0, cost = none(), invariant = false): Evaluated => ({ type, cost: plus(cost, work), invariant });
    const components = (t: ValueType) => componentCount(t, this.structures);
    switch (node.type) {
      case "identifier": {
        const bound = this.lookup(node.identifier);
        return plain(bound?.type ?? float, 0, none(), bound?.invariant ?? false);
      }
      case "int_constant":
        return plain(int, 0, none(), true);
      case "uint_constant":
        return plain({ name: "uint" }, 0, none(), true);
      case "float_constant":
      case "double_constant":
        return plain(float, 0, none(), true);
      case "bool_constant":
        return plain(bool, 0, none(), true);
      case "group":
        return this.expression(node.expression);
      case "binary": {
        const left = this.expression(node.left);
        const right = this.expression(node.right);
        const cost = add(left.cost, right.cost);
        const op = node.operator.literal;
        const invariant = left.invariant && right.invariant;
        if (op === ",") return plain(right.type, 0, cost, invariant);
        if (logicalOps.has(op)) return plain(bool, 1, cost, invariant);
        if (comparisonOps.has(op)) return plain(bool, Math.max(components(left.type), components(right.type)), cost, invariant);
        return { ...this.arithmetic(op, left.type, right.type, cost), invariant };
      }
      case "assignment": {
        const left = this.expression(node.left);
        const right = this.expression(node.right);
        const cost = add(left.cost, right.cost);
        const op = node.operator.literal.replace(/=$/, "");
        if (op === "" || !arithmeticOps.has(op)) return plain(left.type, 0, cost);
        return { type: left.type, cost: this.arithmetic(op, left.type, right.type, cost).cost, invariant: false };
      }
      case "unary": {
        const inner = this.expression(node.expression);
        const op = node.operator.literal;
        return plain(inner.type, op === "+" ? 0 : components(inner.type), inner.cost, inner.invariant && op !== "++" && op !== "--");
      }
      case "ternary": {
        const parts = [this.expression(node.expression), this.expression(node.left), this.expression(node.right)];
        return plain(parts[1]!.type, workWeights.branch, parts.reduce((sum, p) => add(sum, p.cost), none()), parts.every((p) => p.invariant));
      }
      case "postfix":
        return this.postfix(node);
      case "function_call":
        return this.call(node);
      default:
        return plain(float);
    }
  }

  /** The result and work of an arithmetic operator: a matrix product by its multiply-adds. */
  private arithmetic(op: string, left: ValueType, right: ValueType, cost: ProgramCost) {
    const type = arithmeticType(op, left, right, this.structures);
    let work = componentCount(type, this.structures);
    if (op === "*" && (isMatrix(left) || isMatrix(right)) && !(isMatrix(left) && componentCount(right, this.structures) === 1) && !(isMatrix(right) && componentCount(left, this.structures) === 1)) {
      // (rows × columns of the result) × the inner dimension, each a multiply and an add.
      const inner = isMatrix(left) ? matrixShape(left.name)[0] : componentCount(left, this.structures);
      work = 2 * componentCount(type, this.structures) * inner;
    }
    return { type, cost: plus(cost, work) };
  }

  private postfix(node: Node<"postfix">): Evaluated {
    const base = this.expression(node.expression);
    const p = node.postfix;
    if (p.type === "field_selection") {
      const field = (p.selection as { identifier?: string; literal?: string }).identifier ?? (p.selection as { literal?: string }).literal ?? "";
      return { type: fieldType(base.type, field, this.structures) ?? base.type, cost: base.cost, invariant: base.invariant };
    }
    if (p.type === "quantifier") {
      const index = this.expression(p.expression);
      return { type: indexedType(base.type), cost: add(base.cost, index.cost), invariant: base.invariant && index.invariant };
    }
    // ++ or --
    return { type: base.type, cost: plus(base.cost, componentCount(base.type, this.structures)), invariant: false };
  }

  private call(node: Node<"function_call">): Evaluated {
    const args = callArguments(node).map((a) => this.expression(a));
    const cost = args.reduce((sum, a) => add(sum, a.cost), none());
    const argsInvariant = args.every((a) => a.invariant);
    // `a.length()` on an array.
    if (node.identifier.type === "postfix") return { type: int, cost: add(cost, this.expression(node.identifier).cost), invariant: false };
    const name = calledName(node);
    if (node.identifier.type === "type_specifier") {
      const type = this.typeOf(node.identifier, node.identifier.quantifier);
      if (name === null || isBuiltInTypeName(name) || this.structures.has(name) || !this.functions.has(name)) return { type, cost, invariant: argsInvariant };
    }
    if (name === null) return { type: float, cost, invariant: false };
    const user = this.overloads(name, args.length);
    if (user.length > 0) {
      // Of overloads with as many parameters, the dearest.
      let dearest = none();
      let type = float;
      for (const fn of user) {
        const c = this.functionCost(fn);
        if (c.work >= dearest.work) {
          dearest = c;
          type = this.typeOf(fn.prototype.header.returnType.specifier, null);
        }
      }
      // A function's own uniform-only work is its invariant part; what it does with its
      // arguments is counted on every call.
      return { type, cost: add(cost, dearest), invariant: false };
    }
    const type = builtInResult(name, args.map((a) => a.type), this.structures) ?? float;
    if (textureReads.has(name)) return { type, cost: plus(cost, workWeights.textureRead), invariant: false };
    const widest = Math.max(componentCount(type, this.structures), ...args.map((a) => componentCount(a.type, this.structures)));
    // Derivatives differ from pixel to pixel whatever their argument.
    return { type, cost: plus(cost, (builtInSteps[name] ?? 0) * widest), invariant: argsInvariant && !/^(dFd|fwidth)/.test(name) };
  }
}

/** Whether a statement always ends by leaving the loop around it (`break`, `return`, `discard`). */
function leavesLoop(statement: AstNode): boolean {
  const last = statement.type === "compound_statement" ? statement.statements.at(-1) : statement;
  return last !== undefined && (last.type === "break_statement" || last.type === "return_statement" || last.type === "discard_statement");
}
