import { describe, expect, it } from "vitest";
import { builtInShaders } from "@/records/themes";
import { iterationText, loopIterationLimit, loopIterationsPerPixel } from "./loopBudget";
import { assembleFragmentProgram, builtInBody } from "./programs";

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
  ])("%s", (_, program, expected) => {
    expect(loopIterationsPerPixel(program)).toBe(expected);
  });

  it.each([
    ["a while loop", main("int i = 0; while (i < 10) { i++; }")],
    ["a loop that never ends", main("for (int i = 0; i < 10; i--) {}")],
    ["a != loop that steps over its bound", main("for (int i = 0; i != 10; i += 3) {}")],
    ["a bound that is no constant", main("for (int i = 0; i < int(uTime); i++) {}", "uniform float uTime;")],
    ["no main", "float f() { return 1.0; }"],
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

  it("writes large counts as plain digits", () => {
    expect(iterationText(100000000)).toBe("100000000");
    expect(iterationText(1e24)).toBe("1000000000000000000000000");
  });
});
