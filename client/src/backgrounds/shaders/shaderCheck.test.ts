import { describe, expect, it, vi } from "vitest";
import { builtInShaders } from "@/records/themes";
import { checkShader } from "./shaderCheck";
import { builtInBody } from "./programs";

// Each check parses a whole program, the shared pieces too: seconds for a test of several on a
// busy machine.
vi.setConfig({ testTimeout: 60_000 });

// A software renderer's speed as measured here, and a common screen.
const software = async () => ({ msPerWorkPixel: 6e-8 });
const screen = { width: 1366, height: 768 };
const failure = async (text: string, speed: () => Promise<{ msPerWorkPixel: number } | null> = software) => {
  const check = await checkShader(text, screen, speed);
  return "failure" in check ? check.failure : null;
};

describe("the check of a user's shader, before anything is built", () => {
  it("refuses by its count before it asks for a drawing context", async () => {
    const heavy = "void main() {\n  float s = 0.0;\n  if (gl_FragCoord.x > 300.0) { for (int i = 0; i < 10000; i++) { s += sin(s + uTime); } }\n  gl_FragColor = vec4(s);\n}\n";
    expect(await failure(heavy)).toMatch(/^Shader could draw too slowly \(up to \d+ ms per frame at 1366 × 768 in its worst case; at most 200 ms\)$/);
  });

  it("passes a program of the built-in ones' size to the compiler", async () => {
    const unavailable = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      // Here no WebGL answers: the program got past every count.
      for (const id of ["plasma", "waves", "sonar", "vortex", "metaballs"]) {
        const index = builtInShaders.findIndex((s) => s.id === id);
        expect(await failure(builtInBody(index)), id).toBe("WebGL is unavailable");
      }
      expect(await failure("void main() { gl_FragColor = vec4(1.0); }", async () => null)).toBe("WebGL is unavailable");
    } finally {
      unavailable.mockRestore();
    }
  });
});
