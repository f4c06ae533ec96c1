import { describe, expect, it } from "vitest";
import { builtInShaders } from "@/records/themes";
import { countProgram, iterationText, loopIterationLimit, loopIterationsPerPixel, programCost, programSizeLimit, workWeights } from "./loopBudget";
import { assembleFragmentProgram, builtInBody } from "./programs";

const loopToN = "for (int i = 0; i < N; i++) {}";
const main = (body: string, before = "") => `${before}\nvoid main() {\n${body}\n  gl_FragColor = vec4(1.0);\n}`;

describe("loop iterations per pixel", () => {
  it.each([
    ["no loop", main("float a = 1.0;"), 0],
    ["a plain loop", main("for (int i = 0; i < 100; i++) { }"), 100],
    ["a loop to and with its bound", main("for (int i = 1; i <= 100; ++i) a += 1.0;", "float a;"), 100],
    ["counting down", main("for (int i = 10; i > 0; i--) {}"), 10],
    ["counting down to and with", main("for (int i = 10; i >= 0; i -= 2) {}"), 6],
    ["a float index in steps", main("for (float x = 0.0; x < 1.0; x += 0.25) {}"), 4],
    ["the bound on the left", main("for (int i = 0; 50 > i; i++) {}"), 50],
    ["an index that never enters", main("for (int i = 5; i < 5; i++) {}"), 0],
    ["a != loop that meets its bound", main("for (int i = 0; i != 12; i += 3) {}"), 4],
    ["nested loops multiply", main("for (int y = 0; y < 100; y++) { for (int x = 0; x < 100; x++) { } }"), 10000],
    ["nested without braces", main("for (int y = 0; y < 20; y++) for (int x = 0; x < 30; x++) a += 1.0;", "float a;"), 600],
    ["loops one after another add", main("for (int i = 0; i < 6000; i++) {}\nfor (int j = 0; j < 6000; j++) {}"), 12000],
    ["an if inside keeps its loop", main("for (int i = 0; i < 10; i++) { if (a > 0.5) { for (int j = 0; j < 7; j++) {} } else a = 1.0; }", "float a;"), 70],
    ["constants, expressions and casts", main("for (int i = 0; i < N * 2 + int(HALF); i++) {}", "const int N = 1000;\nconst float HALF = 8.0 / 2.0;"), 2004],
    ["a macro bound", main("for (int i = 0; i < STEPS; i++) {}", "#define STEPS 100000000"), 100000000],
    ["a function-like macro loop", main("LOOP(i, 40) { LOOP(j, 5) {} }", "#define LOOP(v, n) for (int v = 0; v < n; v++)"), 200],
    ["a function with a loop, called inside a loop", main("for (int i = 0; i < 50; i++) { a += f(); }", "float a;\nfloat f() { float s = 0.0; for (int k = 0; k < 40; k++) s += 1.0; return s; }"), 2000],
    ["a function called twice", main("a = f() + f();", "float a;\nfloat f() { for (int k = 0; k < 40; k++) {} return 1.0; }"), 80],
    ["a function nobody calls", main("", "void unused() { for (int k = 0; k < 99999; k++) {} }"), 0],
    ["commented loops do not count", main("// for (int i = 0; i < 100000; i++) {}\n/* for (int j = 0;\n j < 100000; j++) {} */"), 0],
    // The preprocessor's conditional sections, chosen as the compiler chooses them.
    ["a redefinition under #if 0 is skipped", main(loopToN, "#define N 100000000\n#if 0\n#undef N\n#define N 10\n#endif"), 100000000],
    ["#ifdef of a defined name", main(loopToN, "#define BIG\n#ifdef BIG\n#define N 50000\n#else\n#define N 10\n#endif"), 50000],
    ["#ifndef of a defined name takes #else", main(loopToN, "#define BIG\n#ifndef BIG\n#define N 10\n#else\n#define N 50000\n#endif"), 50000],
    ["#if with defined() and arithmetic", main(loopToN, "#define K 3\n#if defined(K) && K * 2 == 6\n#define N 70000\n#else\n#define N 7\n#endif"), 70000],
    ["#elif after a false #if", main(loopToN, "#define K 2\n#if K == 1\n#define N 1\n#elif K == 2\n#define N 20000\n#else\n#define N 3\n#endif"), 20000],
    ["only the first true part is kept", main(loopToN, "#if 1\n#define N 30000\n#elif 1\n#define N 3\n#else\n#define N 4\n#endif"), 30000],
    ["sections inside a skipped one stay skipped", main(loopToN, "#define N 90000\n#if 0\n#if 1\n#undef N\n#define N 9\n#endif\n#else\n#endif"), 90000],
    ["a loop written under #if 0 is not there", main("#if 0\nfor (int i = 0; i < 100000; i++) {}\n#endif\nfor (int j = 0; j < 5; j++) {}"), 5],
    ["a loop written under a true #if is", main("#if 1\nfor (int i = 0; i < 100000; i++) {}\n#endif"), 100000],
    // Indexes counted in the GPU's 32 bits.
    ["an int index that ends just at the largest int", main("for (int i = 2147483637; i < 2147483647; i++) {}"), 10],
    ["a float index in steps that stay exact", main("for (float x = 16777200.0; x < 16777216.0; x += 1.0) {}"), 16],
    ["a float index in tenths, rounded to 32 bits", main("for (float x = 0.0; x < 1.0; x += 0.1) {}"), 10],
  ])("%s", (_, program, expected) => {
    expect(loopIterationsPerPixel(program)).toBe(expected);
  });

  it.each([
    ["a while loop", main("int i = 0; while (i < 10) { i++; }")],
    ["a loop that never ends", main("for (int i = 0; i < 10; i--) {}")],
    ["a != loop that steps over its bound", main("for (int i = 0; i != 10; i += 3) {}")],
    ["a bound that is no constant", main("for (int i = 0; i < int(uTime); i++) {}", "uniform float uTime;")],
    ["no main", "float f() { return 1.0; }"],
    ["a float index whose step does not move it", main("for (float x = 100000000.0; x < 100000010.0; x += 1.0) {}")],
    ["a float index that stops moving on its way", main("for (float x = 16777000.0; x < 16777300.0; x += 1.0) {}")],
    ["an int index that must pass the largest int", main("for (int i = 2147483637; i <= 2147483647; i++) {}")],
    ["an int index that must pass the smallest int", main("for (int i = -2147483638; i >= -2147483648; i--) {}")],
    ["an #if on a name never defined", main("for (int i = 0; i < 5; i++) {}", "#if UNDEFINED_NAME\n#endif")],
    ["an #if without its #endif", main("for (int i = 0; i < 5; i++) {}", "#if 1")],
    ["an #else after #else", main("for (int i = 0; i < 5; i++) {}", "#if 1\n#else\n#else\n#endif")],
  ])("cannot count %s", (_, program) => {
    expect(loopIterationsPerPixel(program)).toBeNull();
  });

  it("counts every built-in program under the limit", () => {
    for (const [index, { id }] of builtInShaders.entries()) {
      const count = loopIterationsPerPixel(assembleFragmentProgram(builtInBody(index)));
      expect(count, id).not.toBeNull();
      expect(count!, id).toBeLessThanOrEqual(loopIterationLimit);
    }
  });

  it("sizes a program with its functions inlined, as the drivers build it", () => {
    const unrolled = (n: number) => Array.from({ length: n }, (_, i) => `a += sin(vUv.x * ${i}.0);`).join("\n");
    const plain = programCost(main(unrolled(100), "float a;\nvarying vec2 vUv;"))!.size;
    const called = programCost(main("a = f() + f() + f();", `float a;\nvarying vec2 vUv;\nfloat f() {\n${unrolled(100)}\nreturn a; }`))!.size;
    expect(called).toBeGreaterThan(3 * plain * 0.9);
    const inlined = programCost(main("a = f() + f() + f();", `float a;\nvarying vec2 vUv;\nfloat f() {\n${unrolled(400)}\nreturn a; }`))!.size;
    expect(inlined).toBeGreaterThan(programSizeLimit);
    // Past the limit the preprocessor stops: such a program is never built.
    expect(countProgram(main(unrolled(5000), "float a;\nvarying vec2 vUv;"))).toEqual({ kind: "unexpanded", tooFar: true });
    for (const [index, { id }] of builtInShaders.entries()) {
      expect(programCost(assembleFragmentProgram(builtInBody(index)))!.size, id).toBeLessThan(programSizeLimit / 4);
    }
  });

  it("writes large counts as plain digits", () => {
    expect(iterationText(100000000)).toBe("100000000");
    expect(iterationText(1e24)).toBe("1000000000000000000000000");
  });
});

/** The shaders of one worst case, each hidden from a run-time sample another way. */
const heavy = "for (int i = 0; i < 10000; i++) s += sin(s + uTime);";
const shader = (body: string, before = "") =>
  `${before}\nuniform float uTime;\nuniform float uVolume;\nuniform sampler2D uWave;\nvarying vec2 vUv;\nvoid main() {\n  float s = 0.0;\n${body}\n  gl_FragColor = vec4(fract(s));\n}`;
const work = (program: string) => {
  const count = countProgram(program);
  if (count.kind !== "counted") throw new Error(`not counted: ${JSON.stringify(count)}`);
  return count.work;
};

describe("worst-case work per pixel", () => {

  it.each([
    ["gated by the pixel's place", shader(`if (gl_FragCoord.x > 300.0) { ${heavy} }`)],
    ["gated by time", shader(`if (uTime > 8.0) { ${heavy} }`)],
    ["gated by an audio uniform", shader(`if (uVolume > 0.9) { ${heavy} }`)],
    ["gated by a texture read", shader(`if (texture2D(uWave, vec2(0.5)).r > 0.99) { ${heavy} }`)],
    ["on the else side", shader(`if (uTime < 8.0) { s = 1.0; } else { ${heavy} }`)],
    ["behind an early return", shader(`if (uTime < 8.0) { gl_FragColor = vec4(0.0); return; }\n${heavy}`)],
    ["left by a break that never comes", shader(`for (int i = 0; i < 10000; i++) { if (uTime < 1e9) break; s += sin(s + uTime); }`)],
    ["in a function called under a gate", shader(`if (vUv.y > 0.9) s = f(s);`, `uniform float uTime;\nfloat f(float s) { ${heavy} return s; }`)],
  ])("counts a loop %s at its bound", (_, program) => {
    expect(work(program)).toBeGreaterThanOrEqual(work(shader(heavy)));
  });

  it("counts both sides of a branch, each loop at its bound, each call in full", () => {
    const loop = (n: number) => `for (int i = 0; i < ${n}; i++) s += sin(s + uTime);`;
    const round = work(shader(loop(200))) - work(shader(loop(100)));
    expect(round / 100).toBeCloseTo(work(shader(loop(2))) - work(shader(loop(1))), 6);
    const bothSides = work(shader(`if (uTime > 1.0) { ${loop(100)} } else { ${loop(300)} }`));
    expect(bothSides).toBeGreaterThan(work(shader(loop(400))));
    const once = work(shader("s = f(s);", `uniform float uTime;\nfloat f(float s) { ${loop(100)} return s; }`));
    const thrice = work(shader("s = f(f(f(s)));", `uniform float uTime;\nfloat f(float s) { ${loop(100)} return s; }`));
    expect(thrice - once).toBeCloseTo(2 * (work(shader(loop(100))) - work(shader(""))), 6);
  });

  it.each([
    ["a vec4 against a float", "vec4 v = vec4(s); v = v * v + v;", "s = s * s + s;", 4],
    ["a mat4 product against a float's", "mat4 m = mat4(s); m = m * m;", "s = s * s;", 64],
    ["a vec3 sine against a float's", "vec3 v = vec3(s); v = sin(v);", "s = sin(s);", 3],
    ["a mat4 product inside a length against a float's", "mat4 m = mat4(s); vec4 v = vec4(s); s = length(m * m * v);", "s = s * s * s;", 32],
  ])("weighs %s by its components", (_, wide, narrow, ratio) => {
    const base = work(shader(""));
    expect((work(shader(wide)) - base) / (work(shader(narrow)) - base)).toBeGreaterThanOrEqual(ratio * 0.9);
  });

  it("weighs a texture read and a transcendental above plain operators", () => {
    const base = work(shader("s = s + 1.0;"));
    expect(work(shader("s = s + texture2D(uWave, vec2(s)).r;")) - base).toBeGreaterThanOrEqual(workWeights.textureRead);
    expect(work(shader("s = s + pow(s, 2.0);")) - base).toBeGreaterThan(work(shader("s = s + s * 2.0;")) - base);
  });

  it("counts every built-in program", () => {
    for (const [index, { id }] of builtInShaders.entries()) {
      const count = countProgram(assembleFragmentProgram(builtInBody(index)));
      expect(count.kind, id).toBe("counted");
    }
  });
});

describe("the compiler's macros", () => {
  const gated = (directive: string, end = "#endif") => shader(`${directive}\n${heavy}\n${end}`);
  it.each([
    ["#ifdef GL_ES", gated("#ifdef GL_ES"), true],
    ["#ifndef GL_ES", gated("#ifndef GL_ES"), false],
    ["#if defined(GL_FRAGMENT_PRECISION_HIGH)", gated("#if defined(GL_FRAGMENT_PRECISION_HIGH)"), true],
    ["#if __VERSION__ == 100", gated("#if __VERSION__ == 100"), true],
    ["#if __VERSION__ >= 300 under WebGL 1", gated("#if __VERSION__ >= 300"), false],
    ["#if __VERSION__ >= 300 under #version 300 es", `#version 300 es\n${gated("#if __VERSION__ >= 300")}`, true],
    ["#if GL_ES && defined(__FILE__)", gated("#if GL_ES && defined(__FILE__)"), true],
    ["#ifdef __LINE__", gated("#ifdef __LINE__"), true],
  ])("%s is chosen as the compiler chooses it", (_, program, counted) => {
    expect(loopIterationsPerPixel(program)).toBe(counted ? 10000 : 0);
  });

  it.each([
    ["a reserved name the counter does not know", gated("#ifdef GL_SOME_EXTENSION")],
    ["__LINE__'s value", gated("#if __LINE__ > 3")],
    ["GL_ES redefined", shader(heavy, "#undef GL_ES")],
  ])("cannot answer %s, and the program is not built", (_, program) => {
    expect(countProgram(program)).toEqual({ kind: "unexpanded", tooFar: false });
  });
});

describe("expansion", () => {
  const tenfold = (name: string, of: string) => `#define ${name} ${Array(10).fill(of).join(" ")}`;
  it.each([
    ["statements tenfold, six deep", [`#define A s = sin(s + uTime);`, tenfold("B", "A"), tenfold("C", "B"), tenfold("D", "C"), tenfold("E", "D"), tenfold("F", "E")].join("\n"), "F"],
    ["a function-like macro doubling its argument", `#define D(x) x x\n#define S s = sin(s + uTime);`, "D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(S))))))))))))))))"],
    ["a chain of macros deeper than any program needs", Array.from({ length: 400 }, (_, i) => `#define M${i} M${i + 1}`).join("\n") + "\n#define M400 s += 1.0;", "M0"],
  ])("%s is refused before it is built", (_, macros, use) => {
    expect(countProgram(shader(use, macros))).toEqual({ kind: "unexpanded", tooFar: true });
  });

  it("expands what fits as the compiler does", () => {
    const macros = `#define A s = sin(s + uTime);\n${tenfold("B", "A")}`;
    expect(countProgram(shader("B", macros)).kind).toBe("counted");
  });
});
