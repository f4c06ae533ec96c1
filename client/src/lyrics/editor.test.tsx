import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { openDialog } from "@/ui/dialogMode";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import type { Song } from "@/records/types";
import { LyricsEditorDialog } from "./LyricsEditorDialog";

const candidate = (synced: string | null) => ({ track_name: "T", artist_name: "A", album_name: "", duration_secs: 187.9, lines: ["one", "two"], synced_lyrics: synced });

function editor(song: Song, answers: { lyrics?: unknown; transcript?: unknown; sidecar?: unknown; lrclib?: unknown[] }) {
  const transport = fakeTransport({
    load_lyrics: () => answers.lyrics ?? null,
    load_transcript: () => {
      if (answers.transcript === undefined) throw new Error("no transcript");
      return answers.transcript;
    },
    load_sidecar_lrc: () => answers.sidecar ?? null,
    search_lrclib_lyrics: () => answers.lrclib ?? [],
    save_lyrics: () => null,
    provide_lrc: () => null,
    apply_timed_lyrics: () => null,
  });
  renderWithProviders(<LyricsEditorDialog />);
  act(() => openDialog({ mode: "edit-lyrics", song }));
  return transport;
}

const area = () => screen.findByRole("textbox") as Promise<HTMLTextAreaElement>;

afterEach(() => act(() => openDialog(null)));

describe("lyrics editor", () => {
  it("starts from the lyrics file's windows as LRC with a closing stamp", async () => {
    editor(makeSong(), { lyrics: { lines: ["line 1", "line 2"], windows: [{ start: 10, end: 12 }, { start: 12, end: 15.5 }] } });
    await waitFor(async () => expect((await area()).value).toBe("[00:10.00]line 1\n[00:12.00]line 2\n[00:15.50]"));
  });

  it("starts from a sidecar file when nothing is cached, dirty at once, and saves it unchanged", async () => {
    const text = "[00:01.00]Hello";
    const transport = editor(makeSong({ file_hash: "b".repeat(32) }), { sidecar: { text, file_name: "song.lrc", kind: "lrc" } });
    await waitFor(async () => expect((await area()).value).toBe(text));
    expect(screen.getByText("Loaded local sidecar .lrc from disk")).toBeTruthy();
    expect(screen.getByText(/unsaved changes/)).toBeTruthy();
    const save = screen.getByRole("button", { name: "Save timed lyrics" });
    await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(save);
    await waitFor(() => expect(transport.callsOf("provide_lrc")).toEqual([{ fileHash: "b".repeat(32), lrcText: text, separateStems: false }]));
  });

  it("saves on Return from the save button that Tab reached, with the one ring on it", async () => {
    const text = "[00:01.00]Hello";
    const transport = editor(makeSong({ file_hash: "d".repeat(32) }), { sidecar: { text, file_name: "song.lrc", kind: "lrc" } });
    const save = await screen.findByRole("button", { name: "Save timed lyrics" });
    await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
    // A confirm right after opening is not taken.
    await act(() => new Promise((done) => setTimeout(done, 200)));
    act(() => save.focus());
    expect([...document.querySelectorAll(".nav-focus")]).toEqual([save]);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })));
    await waitFor(() => expect(transport.callsOf("provide_lrc")).toEqual([{ fileHash: "d".repeat(32), lrcText: text, separateStems: false }]));
  });

  it("counts plain lines and sends them trimmed", async () => {
    const transport = editor(makeSong({ file_hash: "c".repeat(32) }), {});
    const box = await area();
    await waitFor(() => expect(box.disabled).toBe(false));
    fireEvent.change(box, { target: { value: " first \n\n second " } });
    expect(screen.getByText(/^2 lines/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save and analyze" }));
    await waitFor(() => expect(transport.callsOf("save_lyrics")).toEqual([{ fileHash: "c".repeat(32), lines: ["first", "second"] }]));
  });

  it("offers the matches tab for one match of an unanalysed song, not of an analysed one", async () => {
    editor(makeSong({ file_hash: "d".repeat(32) }), { lrclib: [candidate(null)] });
    expect(await screen.findByRole("tab", { name: /LRCLIB matches/ })).toBeTruthy();
    act(() => openDialog(null));
    editor(makeSong({ file_hash: "e".repeat(32), is_analyzed: true }), { lrclib: [candidate("[00:01.00]x")] });
    await area();
    await waitFor(() => expect(screen.queryByRole("tab", { name: /LRCLIB matches/ })).toBeNull());
  });
});
