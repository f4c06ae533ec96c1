import { describe, expect, it } from "vitest";
import { makeSong } from "@/test/fixtures";
import { fakeTransport } from "@/test/harness";
import { prepareSong } from "./prepare";

/** A back end that answers each shift at once and then reports its completion event. */
function renderer(answers: { key?: string | null; tempo?: number | null; error?: string | null; otherSongFirst?: boolean } = {}) {
  const fake = fakeTransport({
    shift_key: (args) => {
      const { fileHash, key } = args as { fileHash: string; key: string };
      setTimeout(() => {
        if (answers.otherSongFirst) fake.emit("shift-key-done", { file_hash: "f".repeat(32), key: "X", tempo: 1, error: "not mine" });
        fake.emit("shift-key-done", { file_hash: fileHash, key: answers.key === undefined ? key : answers.key, tempo: answers.tempo ?? 1, error: answers.error ?? null });
      });
      return null;
    },
    shift_tempo: (args) => {
      const { fileHash, tempo } = args as { fileHash: string; tempo: number };
      setTimeout(() => fake.emit("shift-tempo-done", { file_hash: fileHash, key: answers.key ?? null, tempo: answers.tempo === undefined ? tempo : answers.tempo, error: answers.error ?? null }));
      return null;
    },
  });
  return fake;
}

describe("key and tempo preparation", () => {
  it.each([
    ["A", 3, "C", 1.189207115002721],
    ["C#m", -2, "Bm", 0.8908987181403393],
    ["B", 1, "C", 1.0594630943592953],
    ["Bb", 2, "Bb", 1.122462048309373],
  ])("key %s shifted by %s sends %s with ratio %s", async (key, offset, sent, ratio) => {
    const fake = renderer({ key: sent });
    const song = makeSong({ key });
    const prepared = await prepareSong(song, 1, offset);
    expect(fake.callsOf("shift_key")).toEqual([{ fileHash: song.file_hash, key: sent, pitchRatio: ratio, keyOffset: offset }]);
    expect(prepared).toMatchObject({ override_key: sent === key ? null : sent, key_offset: offset, tempo: 1 });
    expect(fake.callsOf("shift_tempo")).toEqual([]);
  });

  it("goes back to the detected key with ratio 1 and stores no override", async () => {
    const fake = renderer({ key: "A" });
    const prepared = await prepareSong(makeSong({ key: "A", override_key: "B", key_offset: 2 }), 1, 0);
    expect(fake.callsOf("shift_key")[0]).toMatchObject({ key: "A", pitchRatio: 1 });
    expect(prepared).toMatchObject({ override_key: null, key_offset: 0 });
  });

  it("shifts the key first, then the tempo, and skips the key of a song without one", async () => {
    const fake = renderer({ key: "D" });
    const prepared = await prepareSong(makeSong({ key: "C" }), 0.8, 2);
    expect(fake.calls.map((c) => c.name)).toEqual(["shift_key", "shift_tempo"]);
    expect(prepared).toMatchObject({ override_key: "D", key_offset: 2, tempo: 0.8 });

    const keyless = renderer({});
    const plain = await prepareSong(makeSong({ key: null, key_offset: 0 }), 1.2, 3);
    expect(keyless.calls.map((c) => c.name)).toEqual(["shift_tempo"]);
    expect(plain).toMatchObject({ key_offset: 0, tempo: 1.2 });
  });

  it("sends nothing for a song already at those values", async () => {
    const fake = renderer();
    const song = makeSong({ key: "A", tempo: 1, key_offset: 0 });
    expect(await prepareSong(song, 1, 0)).toEqual(song);
    expect(fake.calls).toEqual([]);
  });

  it("passes over another song's event and fails with the render's error", async () => {
    renderer({ otherSongFirst: true, key: "D" });
    await expect(prepareSong(makeSong({ key: "C" }), 1, 2)).resolves.toMatchObject({ override_key: "D" });
    renderer({ error: "rubberband failed" });
    await expect(prepareSong(makeSong({ key: "C" }), 1, 2)).rejects.toThrow("rubberband failed");
  });

  it("gives up on a render that never reports, and on a command that cannot be sent", async () => {
    fakeTransport({ shift_tempo: () => null });
    await expect(prepareSong(makeSong(), 1.5, 0, 20)).rejects.toThrow("The key or tempo change did not finish within 0 minutes.");
    fakeTransport({
      shift_tempo: () => {
        throw new Error("refused");
      },
    });
    await expect(prepareSong(makeSong(), 1.5, 0)).rejects.toThrow("refused");
  });
});
