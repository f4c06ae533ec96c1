import { act, screen } from "@testing-library/react";
import { toast } from "sonner";
import { describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { makeSong } from "@/test/fixtures";
import { chooseFolder } from "@/transport/hostHelpers";
import { exportSong } from "./exportSong";

vi.mock("@/transport/hostHelpers", async (importOriginal) => ({ ...(await importOriginal<object>()), chooseFolder: vi.fn() }));

describe("exporting a bundle from the desktop", () => {
  it("writes it into the chosen folder and says where", async () => {
    vi.mocked(chooseFolder).mockResolvedValueOnce("/home/ann/Bundles");
    const transport = fakeTransport({ export_song_kvx: () => "/home/ann/Bundles/abba_song_x1y2z3.kvx" });
    renderWithProviders(null);
    await act(() => exportSong(makeSong({ file_hash: "a".repeat(32), title: "Song" }), true));
    expect(transport.callsOf("export_song_kvx")).toEqual([{ fileHash: "a".repeat(32), destDir: "/home/ann/Bundles" }]);
    expect(await screen.findByText("Exported “Song”")).toBeTruthy();
    expect(screen.getByText("/home/ann/Bundles/abba_song_x1y2z3.kvx")).toBeTruthy();
  });

  it("stops without a word when no folder is chosen", async () => {
    vi.mocked(chooseFolder).mockResolvedValueOnce(null);
    const transport = fakeTransport({ export_song_kvx: () => "/x.kvx" });
    const said = [vi.spyOn(toast, "success"), vi.spyOn(toast, "error"), vi.spyOn(toast, "info")];
    renderWithProviders(null);
    await act(() => exportSong(makeSong({ title: "Song" }), true));
    expect(transport.callsOf("export_song_kvx")).toEqual([]);
    for (const spy of said) expect(spy).not.toHaveBeenCalled();
  });
});
