// The types of GLSL values, as a compiler gives them: how many components a value has, what a
// swizzle, an index or a member gives, and what the built-in functions return. A type is its
// name ("float", "vec3", "mat4", a structure's name); an array is its element's name and a length.

export interface ValueType {
  name: string;
  /** Elements, for an array. */
  length?: number;
}

/** A structure's members by name. */
export type Structures = ReadonlyMap<string, ReadonlyMap<string, ValueType>>;

const scalarOf: Record<string, string> = { vec: "float", ivec: "int", uvec: "uint", bvec: "bool" };
const vectorOf: Record<string, string> = { float: "vec", int: "ivec", uint: "uvec", bool: "bvec" };

export const float: ValueType = { name: "float" };
export const int: ValueType = { name: "int" };
export const bool: ValueType = { name: "bool" };

const isMatrixName = (name: string) => /^mat\d(x\d)?$/.test(name);
export const isMatrix = (type: ValueType) => type.length === undefined && isMatrixName(type.name);

/** Columns and rows of a matrix type ("mat3x2": 3 columns of 2). */
export function matrixShape(name: string): [number, number] {
  const m = /^mat(\d)(?:x(\d))?$/.exec(name)!;
  const columns = Number(m[1]);
  return [columns, m[2] === undefined ? columns : Number(m[2])];
}

/** The components of a vector or scalar type: 1 to 4; 0 for another kind. */
function vectorSize(name: string): number {
  if (scalarOf[name.replace(/\d$/, "")] !== undefined && /\d$/.test(name)) return Number(name.at(-1));
  return vectorOf[name] !== undefined ? 1 : 0;
}

/** The scalar type of a scalar, vector or matrix type. */
function scalarName(name: string): string {
  if (vectorOf[name] !== undefined) return name;
  if (isMatrixName(name)) return "float";
  return scalarOf[name.replace(/\d$/, "")] ?? "float";
}

/** A vector of `size` components of `scalar` ("float" and 3 give "vec3"; size 1 the scalar). */
function vectorType(scalar: string, size: number): ValueType {
  return { name: size === 1 ? scalar : `${vectorOf[scalar] ?? "vec"}${size}` };
}

/** Components of a value: what one operation on each of them costs. */
export function componentCount(type: ValueType, structures: Structures): number {
  const one = (() => {
    const size = vectorSize(type.name);
    if (size > 0) return size;
    if (isMatrixName(type.name)) {
      const [c, r] = matrixShape(type.name);
      return c * r;
    }
    const members = structures.get(type.name);
    if (!members) return 1;
    let sum = 0;
    for (const member of members.values()) sum += componentCount(member, structures);
    return Math.max(1, sum);
  })();
  return one * (type.length ?? 1);
}

/** The value a member or swizzle of `base` named `field` gives; null for a name that is neither. */
export function fieldType(base: ValueType, field: string, structures: Structures): ValueType | null {
  if (base.length !== undefined) return field === "length" ? int : null;
  const members = structures.get(base.name);
  if (members) return members.get(field) ?? null;
  const size = vectorSize(base.name);
  if (size === 0 || !/^([xyzw]{1,4}|[rgba]{1,4}|[stpq]{1,4})$/.test(field)) return null;
  return vectorType(scalarName(base.name), field.length);
}

/** The value `base[i]` gives: an array's element, a matrix's column, a vector's component. */
export function indexedType(base: ValueType): ValueType {
  if (base.length !== undefined) return { name: base.name };
  if (isMatrixName(base.name)) return vectorType("float", matrixShape(base.name)[1]);
  return { name: scalarName(base.name) };
}

/** Of two operands of an arithmetic operator, the type of the result. */
export function arithmeticType(op: string, left: ValueType, right: ValueType, structures: Structures): ValueType {
  if (op === "*" && isMatrix(left) && isMatrix(right)) {
    return { name: matrixName(matrixShape(right.name)[0], matrixShape(left.name)[1]) };
  }
  if (op === "*" && isMatrix(left) && vectorSize(right.name) > 1) return vectorType("float", matrixShape(left.name)[1]);
  if (op === "*" && vectorSize(left.name) > 1 && isMatrix(right)) return vectorType("float", matrixShape(right.name)[0]);
  return componentCount(right, structures) > componentCount(left, structures) ? right : left;
}

const matrixName = (columns: number, rows: number) => (columns === rows ? `mat${columns}` : `mat${columns}x${rows}`);

/** Built-ins that return one number whatever their arguments. */
const numberResults: Record<string, ValueType> = { dot: float, length: float, distance: float, determinant: float, any: bool, all: bool };
const comparisons = new Set(["lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal", "notEqual"]);

/** What a built-in function gives for arguments of these types; null for a name it is not. */
export function builtInResult(name: string, args: readonly ValueType[], structures: Structures): ValueType | null {
  const known = numberResults[name];
  if (known) return known;
  if (name === "cross") return vectorType("float", 3);
  if (name.startsWith("texture") || name.startsWith("texelFetch") || name === "shadow2D") {
    return name === "textureSize" ? vectorType("int", 2) : vectorType("float", 4);
  }
  if (comparisons.has(name)) return vectorType("bool", vectorSize(args[0]?.name ?? "float") || 1);
  if (name === "transpose" && args[0] && isMatrix(args[0])) {
    const [c, r] = matrixShape(args[0].name);
    return { name: matrixName(r, c) };
  }
  if (name === "outerProduct" && args.length === 2) return { name: matrixName(vectorSize(args[1]!.name), vectorSize(args[0]!.name)) };
  if (name === "floatBitsToInt") return vectorType("int", vectorSize(args[0]?.name ?? "float") || 1);
  if (name === "floatBitsToUint") return vectorType("uint", vectorSize(args[0]?.name ?? "float") || 1);
  if (name === "intBitsToFloat" || name === "uintBitsToFloat") return vectorType("float", vectorSize(args[0]?.name ?? "float") || 1);
  if (/^pack/.test(name)) return { name: "uint" };
  if (/^unpack/.test(name)) return vectorType("float", 2);
  if (args.length === 0) return null;
  // The rest are component-wise: as wide as their widest argument.
  let widest = args[0]!;
  for (const a of args) if (componentCount(a, structures) > componentCount(widest, structures)) widest = a;
  return widest;
}

/** The variables every fragment program has. */
export const builtInVariables: Record<string, ValueType> = {
  gl_FragCoord: vectorType("float", 4),
  gl_FrontFacing: bool,
  gl_PointCoord: vectorType("float", 2),
  gl_FragColor: vectorType("float", 4),
  gl_FragData: { name: "vec4", length: 1 },
  gl_FragDepth: float,
  pc_fragColor: vectorType("float", 4),
};

/** Whether `name` names a type a constructor can make (a scalar, vector or matrix). */
export const isBuiltInTypeName = (name: string) => vectorSize(name) > 0 || isMatrixName(name);
