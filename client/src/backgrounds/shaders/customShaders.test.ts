import { describe, expect, it, vi } from "vitest";
import { builtInShaders } from "@/records/themes";
import { testShader } from "./customShaders";
import { builtInBody } from "./programs";

// A software renderer's speed as measured here, and a common screen.
const software = () => ({ msPerWorkPixel: 6e-8 });
const screen = { width: 1366, height: 768 };
const heavy = "for (int i = 0; i < 10000; i++) { s += sin(s + uTime); }";
const shader = (body: string, before = "") => `${before}\nvoid main() {\n  float s = 0.0;\n${body}\n  gl_FragColor = vec4(linearToSRGB(vec3(fract(s))), 1.0);\n}\n`;
const tenfold = (name: string, of: string) => `#define ${name} ${Array(10).fill(of).join(" ")}`;

const worstCase = /^Shader could draw too slowly \(up to \d+ ms per frame at 1366 × 768 in its worst case; at most 200 ms\)$/;

describe("the check of a user's shader, before anything is built", () => {
  it.each([
    ["heavy in part of the screen", shader(`if (gl_FragCoord.x > 300.0) { ${heavy} }`), worstCase],
    ["heavy later", shader(`if (uTime > 8.0) { ${heavy} }`), worstCase],
    ["heavy while someone sings loudly", shader(`if (uVolume > 0.8) { ${heavy} }`), worstCase],
    ["heavy where the waveform peaks", shader(`if (texture2D(uWave, vUv).r > 0.99) { ${heavy} }`), worstCase, "uniform sampler2D uWave;"],
    ["heavy on the side an early return skips", shader(`if (uTime < 8.0) { gl_FragColor = vec4(0.0); return; }\n${heavy}`), worstCase],
    [
      "a million rounds under #ifdef GL_ES inside a gate",
      shader("if (gl_FragCoord.x > 300.0) {\n#ifdef GL_ES\nfor (int i = 0; i < 1000000; i++) { s += sin(s + uTime); }\n#endif\n}"),
      /^Shader loops run too long \(1000000 iterations per pixel; at most 10000\)$/,
    ],
    ["a small bound the compiler never sees, under #ifndef GL_ES", shader("for (int i = 0; i < N; i++) { s += sin(s + uTime); }", "#ifndef GL_ES\n#define N 10\n#else\n#define N 10000\n#endif"), worstCase],
    ["a small bound only under #if __VERSION__ > 100", shader("for (int i = 0; i < N; i++) { s += sin(s + uTime); }", "#if __VERSION__ > 100\n#define N 10\n#else\n#define N 10000\n#endif"), worstCase],
    [
      "100,000 statements from six macros",
      shader("F", [`#define A s = sin(s + uTime);`, tenfold("B", "A"), tenfold("C", "B"), tenfold("D", "C"), tenfold("E", "D"), tenfold("F", "E")].join("\n")),
      /^Shader program too large to build \(more than 12000 tokens once its macros are expanded\)$/,
    ],
    ["a macro doubling its argument sixteen times", shader("D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(D(S))))))))))))))))", "#define D(x) x x\n#define S s += sin(s);"), /^Shader program too large to build \(more than 12000 tokens once its macros are expanded\)$/],
    ["a test of a reserved name", shader(heavy, "#ifdef GL_SOME_EXTENSION\n#endif"), /^Shader preprocessor lines could not be read$/],
  ])("refuses a shader %s, with its reason", (_, text, reason, before = "") => {
    expect(testShader(before + text, screen, software)).toMatch(reason);
  });

  it("gives the worst case's figure for the screen's size", () => {
    const small = /up to (\d+) ms/.exec(testShader(shader(heavy), { width: 683, height: 384 }, software) ?? "");
    const large = /up to (\d+) ms/.exec(testShader(shader(heavy), screen, software) ?? "");
    expect(Number(large![1]) / Number(small![1])).toBeCloseTo(4, 1);
  });

  it("passes a program of the built-in ones' size to the compiler", () => {
    const unavailable = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      // Here no WebGL answers: the program got past every count.
      for (const id of ["plasma", "waves", "sonar", "vortex", "metaballs"]) {
        const index = builtInShaders.findIndex((s) => s.id === id);
        expect(testShader(builtInBody(index), screen, software), id).toBe("WebGL is unavailable");
      }
      expect(testShader(shader("s = 1.0;"), screen, () => null)).toBe("WebGL is unavailable");
    } finally {
      unavailable.mockRestore();
    }
  });
});
