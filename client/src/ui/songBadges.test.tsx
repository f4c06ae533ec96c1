import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Song } from "@/records/types";
import { SongCover } from "./songBadges";

const song = (album_art_path: string | null) =>
  ({ path: "/music/a.mp3", file_hash: "0".repeat(32), title: "A", artist: "B", album: "C", duration_secs: 1, album_art_path, is_video: false }) as unknown as Song;

describe("song cover", () => {
  it("shows the placeholder for a picture that fails, and a later picture of the same song", () => {
    const view = render(<SongCover song={song("/covers/old.jpg")} size="2.5rem" />);
    fireEvent.error(view.container.querySelector("img")!);
    expect(view.container.querySelector("img")).toBeNull();

    view.rerender(<SongCover song={song("/covers/new.jpg")} size="2.5rem" />);
    expect(view.container.querySelector("img")?.getAttribute("src")).toContain("new.jpg");
  });
});
