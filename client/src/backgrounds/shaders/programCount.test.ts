import { describe, expect, it, vi } from "vitest";
import { builtInShaders } from "@/records/themes";
import { countProgram, countRefusal, iterationText, loopIterationLimit, programSizeLimit, type ProgramCount } from "./programCount";
import { assembleFragmentProgram, builtInBody } from "./programs";
import { workWeights } from "./workWeights";

// Every count parses a whole program, the shared pieces too: a few tenths of a second each, and
// seconds for a test of several on a busy machine.
vi.setConfig({ testTimeout: 60_000 });

const main = (body: string, before = "") => `${before}\nvoid main() {\n  float a = 0.0;\n${body}\n  gl_FragColor = vec4(a);\n}`;
const loopToN = "for (int i = 0; i < N; i++) {}";
const counted = (program: string): Extract<ProgramCount, { kind: "counted" }> => {
  const count = countProgram(assembleFragmentProgram(program));
  if (count.kind !== "counted") throw new Error(`not counted: ${count.kind}`);
  return count;
};
const iterations = (program: string) => {
  const count = countProgram(assembleFragmentProgram(program));
  return count.kind === "counted" ? count.iterations : null;
};

describe("loop rounds per pixel", () => {
  it.each([
    ["no loop", main("a = 1.0;"), 0],
    ["a plain loop", main("for (int i = 0; i < 100; i++) { }"), 100],
    ["a loop to and with its bound", main("for (int i = 1; i <= 100; ++i) a += 1.0;"), 100],
    ["counting down", main("for (int i = 10; i > 0; i--) {}"), 10],
    ["counting down to and with, in steps", main("for (int i = 10; i >= 0; i -= 2) {}"), 6],
    ["a float index in steps", main("for (float x = 0.0; x < 1.0; x += 0.25) {}"), 4],
    ["an index that never enters", main("for (int i = 5; i < 5; i++) {}"), 0],
    ["a != loop that meets its bound", main("for (int i = 0; i != 12; i += 3) {}"), 4],
    ["nested loops multiply", main("for (int y = 0; y < 100; y++) { for (int x = 0; x < 100; x++) { } }"), 10000],
    ["nested without braces", main("for (int y = 0; y < 20; y++) for (int x = 0; x < 30; x++) a += 1.0;"), 600],
    ["loops one after another add", main("for (int i = 0; i < 6000; i++) {}\nfor (int j = 0; j < 6000; j++) {}"), 12000],
    ["an if inside keeps its loop", main("for (int i = 0; i < 10; i++) { if (a > 0.5) { for (int j = 0; j < 7; j++) {} } else a = 1.0; }"), 70],
    ["constants, expressions and casts", main("for (int i = 0; i < N * 2 + int(HALF); i++) {}", "const int N = 1000;\nconst float HALF = 8.0 / 2.0;"), 2004],
    ["a macro bound", main(loopToN, "#define N 100000000"), 100000000],
    ["a function-like macro loop", main("LOOP(i, 40) { LOOP(j, 5) {} }", "#define LOOP(v, n) for (int v = 0; v < n; v++)"), 200],
    ["a function with a loop, called in a loop", main("for (int i = 0; i < 50; i++) { a += f(); }", "float f() { float s = 0.0; for (int k = 0; k < 40; k++) s += 1.0; return s; }"), 2000],
    ["a function called twice", main("a = f() + f();", "float f() { for (int k = 0; k < 40; k++) {} return 1.0; }"), 80],
    ["a function nobody calls", main("", "void unused() { for (int k = 0; k < 99999; k++) {} }"), 0],
    ["commented loops", main("// for (int i = 0; i < 100000; i++) {}\n/* for (int j = 0;\n j < 100000; j++) {} */"), 0],
    // Conditional sections chosen as the screen's compiler (GLSL ES 3.00) chooses them.
    ["a redefinition under #if 0 is skipped", main(loopToN, "#define N 100000000\n#if 0\n#undef N\n#define N 10\n#endif"), 100000000],
    ["#ifdef GL_ES", main(loopToN, "#ifdef GL_ES\n#define N 50000\n#else\n#define N 10\n#endif"), 50000],
    ["#if __VERSION__ >= 300, as the screen builds it", main(loopToN, "#if __VERSION__ >= 300\n#define N 10000\n#else\n#define N 10\n#endif"), 10000],
    ["#elif after a false #if", main(loopToN, "#define K 2\n#if K == 1\n#define N 1\n#elif K == 2\n#define N 20000\n#else\n#define N 3\n#endif"), 20000],
    ["a call on a continued line", main("HEAVY(a\\\n)", "#define HEAVY(x) for (int k = 0; k < 2000; k++) { x += sin(x + uTime); }"), 2000],
    // Indexes counted in the GPU's 32 bits.
    ["an int index that ends just at the largest int", main("for (int i = 2147483637; i < 2147483647; i++) {}"), 10],
    ["a float index in steps that stay exact", main("for (float x = 16777200.0; x < 16777216.0; x += 1.0) {}"), 16],
    ["a float index in tenths, rounded to 32 bits", main("for (float x = 0.0; x < 1.0; x += 0.1) {}"), 10],
  ])("%s", (_, program, expected) => {
    expect(iterations(program)).toBe(expected);
  });

  // Only loops that end after a count known before they run; whatever else the compiler takes.
  it.each([
    ["a while loop", main("int i = 0; while (i < 10) { i++; }")],
    ["while (true) with a break", main("while (true) { a += 1.0; if (a > 10.0) break; }")],
    ["a do … while loop", main("int i = 0; do { i++; } while (i < 10);")],
    ["a loop that never ends", main("for (int i = 0; i < 10; i--) {}")],
    ["a != loop that steps over its bound", main("for (int i = 0; i != 10; i += 3) {}")],
    ["a bound from a uniform", main("for (int i = 0; i < int(uTime); i++) {}")],
    ["a bound in a non-constant variable", main("int n = 10;\nfor (int i = 0; i < n; i++) {}")],
    ["a start from a uniform", main("for (float x = uTime; x < 10.0; x += 1.0) {}")],
    ["a step from a uniform", main("for (float x = 0.0; x < 10.0; x += uTime) {}")],
    ["a uint index that wraps", main("for (uint i = 10u; i >= 0u; i--) {}")],
    ["a float step too small to move the index", main("for (float x = 1.0; x < 2.0; x += 1e-8) {}")],
    ["a float index that stops moving on its way", main("for (float x = 16777000.0; x < 16777300.0; x += 1.0) {}")],
    ["an int index that must pass the largest int", main("for (int i = 2147483637; i <= 2147483647; i++) {}")],
    ["an index set in the body", main("for (int i = 0; i < 10; i++) { a += 1.0; if (uTime > 5.0) i = 0; }")],
    ["an index stepped in the body", main("for (int i = 0; i < 10; i++) { i--; }")],
    ["an index written through inout", main("for (int i = 0; i < 10; i++) { reset(i); }", "void reset(inout int k) { k = 0; }")],
    ["an index written through out", main("for (int i = 0; i < 10; i++) { set(i); }", "void set(out int k) { k = 0; }")],
    ["an index set in the body only under ES 3.00", main("for (int i = 0; i < 10; i++) {\n#if __VERSION__ >= 300\nif (uTime > 5.0) i = 0;\n#endif\n}")],
    ["a test of something other than the index", main("int j = 0;\nfor (int i = 0; j < 10; i++) { j++; }")],
    ["a recursion", main("a = f(a);", "float f(float x) { return x > 1.0 ? f(x - 1.0) : x; }")],
    ["no main", "float f() { return 1.0; }"],
  ])("does not count %s", (_, program) => {
    expect(countProgram(assembleFragmentProgram(program)).kind).toMatch(/^(uncounted|unparsed)$/);
  });

  it("counts every built-in program under the limits", () => {
    for (const [index, { id }] of builtInShaders.entries()) {
      const count = counted(builtInBody(index));
      expect(count.iterations, id).toBeLessThanOrEqual(loopIterationLimit);
      expect(count.size, id).toBeLessThan(programSizeLimit / 4);
    }
  });

  it("sizes a program with its functions inlined, as the drivers build it", () => {
    const unrolled = (n: number) => Array.from({ length: n }, (_, i) => `a += sin(vUv.x * ${i}.0);`).join("\n");
    const f = `float f() {\nfloat a = 0.0;\n${unrolled(100)}\nreturn a; }`;
    // Each statement is a dozen tokens: every call of f adds its 100.
    const calls = (n: number) => counted(main(`a = ${Array(n).fill("f()").join(" + ")};`, f)).size;
    expect(calls(6) - calls(4)).toBeGreaterThan(2 * 100 * 10);
    // Past the limit once preprocessed, nothing is read further.
    expect(countProgram(assembleFragmentProgram(main(unrolled(5000))))).toEqual({ kind: "unexpanded", tooFar: true });
  });

  it("writes large counts as plain digits", () => {
    expect(iterationText(100000000)).toBe("100000000");
    expect(iterationText(1e24)).toBe("1000000000000000000000000");
  });
});

describe("the text the driver is handed", () => {
  it.each([
    ["a macro named by another macro", main("if (gl_FragCoord.x > 300.0) { CALL(a); }", "#define HEAVY(x) for (int k = 0; k < 10000; k++) { x += sin(x + uTime); }\n#define CALL HEAVY")],
    ["a directive between a macro's name and its (", main("a = G\n#if 1\n#endif\n(a);", "#define G(x) (x + 1.0)")],
    ["a heavy call on a continued line", main("HEAVY(a\\\n)", "#define HEAVY(x) for (int k = 0; k < 100000; k++) { x += sin(x + uTime); }")],
  ])("holds no macro of the user's and no hidden loop: %s", (_, program) => {
    const count = countProgram(assembleFragmentProgram(program));
    if (count.kind !== "unexpanded") {
      expect(count.text).not.toMatch(/^[ \t]*#/m);
      expect(count.text).not.toMatch(/\b(HEAVY|CALL|G)\b(?! *\()/);
    }
    // Either refused here, or counted in full, or left for the compiler to refuse (a name it does not know).
    if (count.kind === "counted") expect(count.iterations === 0 ? /\b(HEAVY|CALL|G)\s*\(/.test(count.text) : count.iterations > loopIterationLimit).toBe(true);
  });

  it("keeps no preprocessor line, and drops the derivatives extension that ES 3.00 has built in", () => {
    const count = counted(main("a = fwidth(vUv.x);", "#extension GL_OES_standard_derivatives : enable\n#pragma optimize(off)"));
    expect(count.text).not.toContain("#");
  });
});

const heavy = "for (int i = 0; i < 10000; i++) s += sin(s + uTime);";
const shader = (body: string, before = "") => `${before}\nuniform sampler2D uWave;\nvoid main() {\n  float s = 0.0;\n${body}\n  gl_FragColor = vec4(fract(s));\n}`;
const work = (program: string) => counted(program).work;

describe("worst-case work per pixel", () => {
  it.each([
    ["gated by the pixel's place", shader(`if (gl_FragCoord.x > 300.0) { ${heavy} }`)],
    ["gated by time", shader(`if (uTime > 8.0) { ${heavy} }`)],
    ["gated by an audio uniform", shader(`if (uVolume > 0.9) { ${heavy} }`)],
    ["gated by a texture read", shader(`if (texture2D(uWave, vec2(0.5)).r > 0.99) { ${heavy} }`)],
    ["on the else side", shader(`if (uTime < 8.0) { s = 1.0; } else { ${heavy} }`)],
    ["behind an early return", shader(`if (uTime < 8.0) { gl_FragColor = vec4(0.0); return; }\n${heavy}`)],
    ["left by a break that never comes", shader("for (int i = 0; i < 10000; i++) { if (uTime < 1e9) break; s += sin(s + uTime); }")],
    ["in a function called under a gate", shader("if (vUv.y > 0.9) s = f(s);", `float f(float s) { ${heavy} return s; }`)],
    ["in a switch case", shader(`switch (int(uTime)) { case 3: ${heavy} break; default: s = 1.0; }`)],
    ["in a ternary's far side", shader("s = uTime > 5.0 ? f(s) : s;", `float f(float s) { ${heavy} return s; }`)],
  ])("counts a loop %s at its bound", (_, program) => {
    expect(work(program)).toBeGreaterThanOrEqual(work(shader(heavy)));
  });

  it("counts both sides of a branch, each loop at its bound, each call in full", () => {
    const loop = (n: number) => `for (int i = 0; i < ${n}; i++) s += sin(s + uTime);`;
    const round = work(shader(loop(200))) - work(shader(loop(100)));
    expect(round / 100).toBeCloseTo(work(shader(loop(2))) - work(shader(loop(1))), 6);
    expect(work(shader(`if (uTime > 1.0) { ${loop(100)} } else { ${loop(300)} }`))).toBeGreaterThan(work(shader(loop(400))));
    const once = work(shader("s = f(s);", `float f(float s) { ${loop(100)} return s; }`));
    const thrice = work(shader("s = f(f(f(s)));", `float f(float s) { ${loop(100)} return s; }`));
    expect(thrice - once).toBeCloseTo(2 * (work(shader(loop(100))) - work(shader(""))), 6);
  });

  // Each operation by the values it handles, as the parse types them.
  it.each([
    ["a vec4 against a float", "vec4 v = vec4(s); v = v * v + v;", "s = s * s + s;", 4],
    ["a mat4 product against a float's", "mat4 m = mat4(s); m = m * m;", "s = s * s;", 128],
    ["a mat4 times a vec4", "mat4 m = mat4(s); vec4 v = vec4(s); v = m * v;", "s = s * s;", 32],
    ["a vec3 sine against a float's", "vec3 v = vec3(s); v = sin(v);", "s = sin(s);", 3],
  ])("weighs %s by its components", (_, wide, narrow, ratio, before = "") => {
    const base = work(shader("", before));
    expect((work(shader(wide, before)) - base) / (work(shader(narrow, before)) - base)).toBeCloseTo(ratio, 0);
  });

  it("counts a branch that leaves its loop once, not on every round", () => {
    const tail = "vec3 n = normalize(vec3(sin(s), cos(s), s)); s += dot(n, vec3(0.5));";
    const leaving = work(shader(`for (int i = 0; i < 64; i++) { s += sin(s + uTime); if (s > 10.0) { ${tail} break; } }`));
    const staying = work(shader(`for (int i = 0; i < 64; i++) { s += sin(s + uTime); if (s > 10.0) { ${tail} } }`));
    const once = work(shader(tail)) - work(shader(""));
    expect(staying - leaving).toBeCloseTo(63 * once, 6);
    // In a switch, a break leaves the switch only; in a function, a return leaves the function only.
    const inSwitch = work(shader(`for (int i = 0; i < 64; i++) { switch (i) { case 1: { ${tail} break; } } }`));
    expect(inSwitch).toBeGreaterThan(work(shader(`for (int i = 0; i < 64; i++) { switch (i) { case 1: { break; } } }`)) + 60 * once);
    const f = `float f(float s) { if (s > 1.0) { ${tail} return s; } return 0.0; }`;
    expect(work(shader("for (int i = 0; i < 64; i++) { s += f(s); }", f))).toBeGreaterThan(work(shader("for (int i = 0; i < 64; i++) { s += 1.0; }")) + 60 * once);
  });

  it("weighs a product of a structure's mat4 members named like swizzles as a mat4 product", () => {
    const before = "struct M { mat4 x; };";
    expect(work(shader("M m; m.x = mat4(s); s += (m.x * m.x)[0].x;", before)) - work(shader("M m; m.x = mat4(s);", before))).toBeGreaterThanOrEqual(128);
  });

  it("counts what uniforms and constants alone make once, as compilers hoist it out of a loop", () => {
    const perRound = (body: string, before = "") => (work(shader(`for (int i = 0; i < 200; i++) { ${body} }`, before)) - work(shader(`for (int i = 0; i < 100; i++) { ${body} }`, before))) / 100;
    const bare = perRound("s += 1.0;");
    expect(perRound("s += sin(uTime * 2.0);")).toBeCloseTo(bare, 6);
    expect(perRound("s += f(s);", "float f(float x) { return x + 0.1 * sin(uTime); }")).toBeCloseTo(bare + 1, 6);
    // Not what a pixel's own values, a texture or a derivative make.
    expect(perRound("s += sin(s + uTime);")).toBeGreaterThan(bare + 20);
    expect(perRound("s += texture2D(uWave, vec2(uTime)).r;")).toBeGreaterThanOrEqual(bare + workWeights.textureRead);
    expect(perRound("s += fwidth(uTime);")).toBeGreaterThan(bare);
  });

  it("weighs a scalar taken from a vector by its own width, not the vector's", () => {
    const base = work(shader(""));
    const scalar = work(shader("vec4 v = vec4(1.0); s = sin(v.x) + v.y * v.z;")) - base;
    expect(scalar).toBe(work(shader("float x = 1.0; s = sin(x) + x * x;")) - base);
  });

  it("weighs a texture read and a transcendental above plain operators", () => {
    const base = work(shader("s = s + 1.0;"));
    expect(work(shader("s = s + texture2D(uWave, vec2(s)).r;")) - base).toBeGreaterThanOrEqual(workWeights.textureRead);
    expect(work(shader("s = s + pow(s, 2.0);")) - base).toBeGreaterThan(work(shader("s = s + s * 2.0;")) - base);
  });
});

describe("expansion", () => {
  const tenfold = (name: string, of: string) => `#define ${name} ${Array(10).fill(of).join(" ")}`;
  it.each([
    ["statements tenfold, six deep", [`#define A s = sin(s + uTime);`, tenfold("B", "A"), tenfold("C", "B"), tenfold("D", "C"), tenfold("E", "D"), tenfold("F", "E")].join("\n"), "F"],
    ["a function-like macro doubling its argument", `#define D(x) x x\n#define S s = sin(s + uTime);`, "D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(S))))))))))))))))"],
  ])("%s is refused before it is read", (_, macros, use) => {
    expect(countProgram(assembleFragmentProgram(shader(use, macros)))).toEqual({ kind: "unexpanded", tooFar: true });
  });

  it("expands what fits", () => {
    const macros = `#define A s = sin(s + uTime);\n${tenfold("B", "A")}`;
    expect(countProgram(assembleFragmentProgram(shader("B", macros))).kind).toBe("counted");
  });
});

describe("the refusal of a count", () => {
  const screen = { width: 1366, height: 768 };
  const software = { msPerWorkPixel: 6e-8 };
  it("gives the worst case's figure for the screen's size", () => {
    const at = (s: typeof screen) => Number(/up to (\d+) ms/.exec(countRefusal(countProgram(assembleFragmentProgram(shader(heavy))), s, software) ?? "")?.[1]);
    expect(at(screen) / at({ width: 683, height: 384 })).toBeCloseTo(4, 1);
  });

  it.each([
    ["a loop over the limit", main("for (int i = 0; i < 100000000; i++) {}"), /^Shader loops run too long \(100000000 iterations per pixel; at most 10000\)$/],
    ["a loop not of the form", main("for (int i = 0; i < 10; i++) { i = 0; }"), /^Shader loops could not be counted \(at most 10000 iterations per pixel\)$/],
    ["an expansion past the size", shader("D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(S))))))))))))))))", "#define D(x) x x\n#define S s += 1.0;"), /^Shader program too large to build \(more than 12000 tokens once its macros are expanded\)$/],
    ["a line the preprocessor leaves", main("a = G\n#if 1\n#endif\n(a);", "#define G(x) (x + 1.0)"), /^Shader preprocessor lines could not be read$/],
  ])("refuses %s with its reason", (_, program, reason) => {
    expect(countRefusal(countProgram(assembleFragmentProgram(program)), screen, software)).toMatch(reason);
  });
});
