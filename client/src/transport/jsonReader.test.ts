import { describe, expect, it } from "vitest";
import { parseJsonChunks, readJsonAnswer } from "./jsonReader";

async function* pieces(text: string, size: number): AsyncGenerator<string> {
  for (let at = 0; at < text.length; at += size) yield text.slice(at, at + size);
}

const menuLike = JSON.stringify({
  albums: Array.from({ length: 300 }, (_, i) => ({ value: `Artist ${i}\u001fAlbum "${i}" [x]`, label: `A},{${i}\\`, count: i })),
  artists: [],
  folders: Array.from({ length: 50 }, (_, i) => ({ value: `/m/f${i}/`, label: "ü 夜 \ud83c\udfb5", depth: i % 3 })),
  hot: [{ value: "all", count: 3 }],
  no_metadata: [[1, [2, {}]], "x", null, true, -1.5e3],
  playlists: [{ value: "p1", label: "Mix" }],
});

describe("parseJsonChunks", () => {
  // Each text, cut into pieces of every size below, gives what JSON.parse gives.
  const texts: [string, string][] = [
    ["a menu-like object of arrays", menuLike],
    ["a root array", JSON.stringify([{ a: 1 }, "b", [2, 3], null, 4.5, { c: "]" }])],
    ["a root scalar", '"just text"'],
    ["a number at the root", "  42 "],
    ["empty containers", '{"a":[],"b":{},"c":[[]]}'],
    ["object members that are no arrays", '{"n":1,"s":"t","o":{"x":[1,{"y":"}"}]},"z":null}'],
    ["white space everywhere", ' {\n "a" : [ 1 , 2 ,\t3 ] ,\r\n "b" : "c" } '],
    ["escapes before a quote", '{"a":["\\\\","\\\\\\"","q\\"]"]}'],
    ["a member named __proto__", '{"__proto__":[1],"x":{"__proto__":2}}'],
    ["a key given twice", '{"a":[1],"a":[2]}'],
  ];
  for (const [name, text] of texts) {
    it(name, async () => {
      for (const size of [1, 3, 7, 64, 100000]) {
        const parsed = await parseJsonChunks(pieces(text, size));
        expect(parsed).toStrictEqual(JSON.parse(text));
        if (text.includes("__proto__")) expect(Object.getPrototypeOf(parsed)).toBe(Object.prototype);
      }
    });
  }

  // Malformed texts fail as JSON.parse fails, whichever way they are cut.
  const malformed = ['{"a":[1,2}', '{"a":[1,,2]}', "[1,2", '{"a" 1}', '{,"a":1}', "[1] 2", '{"a":[1]', "", '{"a":"unterminated]}'];
  for (const text of malformed) {
    it(`refuses ${JSON.stringify(text)}`, async () => {
      expect(() => JSON.parse(text)).toThrow();
      for (const size of [1, 4, 100000]) await expect(parseJsonChunks(pieces(text, size))).rejects.toThrow(SyntaxError);
    });
  }
});

describe("readJsonAnswer", () => {
  it("parses a large answer as it arrives, and a small one whole", async () => {
    const large = JSON.stringify({ albums: Array.from({ length: 40000 }, (_, i) => ({ value: `v${i}`, label: `l${i}`, count: i })) });
    expect(large.length).toBeGreaterThan(1 << 20);
    for (const text of [large, menuLike]) {
      const bytes = new TextEncoder().encode(text);
      // Cut inside a multi-byte character now and then.
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          for (let at = 0; at < bytes.length; at += 4093) controller.enqueue(bytes.slice(at, at + 4093));
          controller.close();
        },
      });
      const response = new Response(body, { headers: { "Content-Length": String(bytes.length) } });
      expect(await readJsonAnswer(response)).toStrictEqual(JSON.parse(text));
    }
  });
});
