import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeSong } from "@/test/fixtures";
import { renderWithProviders } from "@/test/harness";
import { PlaybackResultDialog } from "./PlaybackResultDialog";
import type { PlayerResult } from "./results";

const song = makeSong({ title: "Fixture", artist: "Band" });

function dialog(results: PlayerResult[], props: { autoContinue?: boolean; onNext?: () => void; scores?: { profile: string; song_hash: string; score: number; played_at: number }[] } = {}) {
  const onBack = vi.fn();
  const onAutoContinueChange = vi.fn();
  const view = renderWithProviders(
    <PlaybackResultDialog
      open
      song={song}
      results={results}
      scores={props.scores ?? []}
      nextPending={false}
      exitLabel="Back to menu"
      autoContinue={props.autoContinue ?? false}
      onAutoContinueChange={onAutoContinueChange}
      onBack={onBack}
      onNext={props.onNext}
    />,
  );
  return { onBack, onAutoContinueChange, view };
}

afterEach(() => vi.useRealTimers());

describe("results dialog", () => {
  it("ranks several singers with the winner first and names the guests", () => {
    dialog([
      { id: "player-2", profile: null, color: "fuchsia", score: 820 },
      { id: "player-1", profile: "Ana", color: "rose", score: 640 },
      { id: "player-3", profile: null, color: "amber", score: 0 },
    ]);
    const rows = screen.getByRole("table", { name: "Multiplayer results" }).querySelectorAll("tbody tr");
    expect([...rows].map((r) => r.textContent)).toEqual([expect.stringMatching(/^1.*Guest 1.*Winner.*820$/), expect.stringMatching(/^2.*Ana.*640$/), expect.stringMatching(/^3.*Guest 2.*0$/)]);
    expect(screen.queryByText("Next song")).toBeNull();
  });

  it("shows a single score with the song's best scores board", () => {
    dialog([{ id: "solo", profile: "Ana", color: "rose", score: 700 }], {
      scores: [
        { profile: "Ana", song_hash: song.file_hash, score: 700, played_at: 1 },
        { profile: "Ben", song_hash: song.file_hash, score: 900, played_at: 2 },
      ],
    });
    expect(screen.getByLabelText("Score 700").textContent).toBe("700");
    expect(screen.getByText("BEST SCORES")).toBeTruthy();
    const highlighted = document.querySelector("tr.highlight");
    expect(highlighted?.textContent).toContain("Ana");
  });

  it("starts the next song on Return from the button that Tab reached, with the one ring on it", async () => {
    const onNext = vi.fn();
    const { onBack } = dialog([{ id: "solo", profile: null, color: "rose", score: 500 }], { onNext });
    // A confirm right after opening is not taken.
    await act(() => new Promise((done) => setTimeout(done, 200)));
    const next = screen.getByRole("button", { name: "Next song" });
    act(() => next.focus());
    expect([...document.querySelectorAll(".nav-focus")]).toEqual([next]);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })));
    expect(onNext).toHaveBeenCalledTimes(1);
    expect(onBack).not.toHaveBeenCalled();
  });

  it("counts down from 5 and starts the next song once, and reports the check box", () => {
    vi.useFakeTimers();
    const onNext = vi.fn();
    const first = dialog([{ id: "solo", profile: null, color: "rose", score: 0 }], { autoContinue: true, onNext });
    expect(screen.getByText("Next song in 5s")).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByText("Next song in 2s")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Auto-continue" }));
    expect(first.onAutoContinueChange).toHaveBeenCalledWith(false);
    act(() => vi.advanceTimersByTime(3000));
    expect(onNext).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(10000));
    expect(onNext).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/Next song in/)).toBeNull();
  });
});
