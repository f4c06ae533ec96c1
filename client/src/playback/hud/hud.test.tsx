import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TransportControls } from "@/ui/TransportControls";
import { useShownScore } from "./PlaybackHud";

function controls(duration = 200) {
  const listeners = new Set<(t: number) => void>();
  let now = 0;
  const seek = vi.fn();
  const seekBy = vi.fn();
  render(
    <TransportControls
      duration={duration}
      subscribe={(l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      }}
      getCurrentTime={() => now}
      seek={seek}
      lines={{ availability: (t) => ({ previous: t > 20, next: t < 100 }), seekBy }}
    />,
  );
  const tell = (t: number) =>
    act(() => {
      now = t;
      listeners.forEach((l) => l(t));
    });
  const slider = screen.getByRole("slider", { name: "Seek through track" }) as HTMLInputElement;
  return { tell, seek, seekBy, slider, time: () => screen.getByRole("group", { name: "Playback position" }).querySelector(".transport-time")!.textContent };
}

describe("transport controls", () => {
  it("writes the notified position, clamped, and the line buttons' availability", () => {
    const c = controls();
    expect(c.time()).toBe("0:00 / 3:20");
    c.tell(65.4);
    expect([c.time(), c.slider.value]).toEqual(["1:05 / 3:20", "65.4"]);
    expect((screen.getByRole("button", { name: "Previous lyric line" }) as HTMLButtonElement).disabled).toBe(false);
    c.tell(250);
    expect(c.time()).toBe("3:20 / 3:20");
    expect((screen.getByRole("button", { name: "Next lyric line" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("leaves the slider alone while it is dragged and seeks once on release", () => {
    const c = controls();
    fireEvent.input(c.slider, { target: { value: "120" } });
    expect(c.time()).toBe("2:00 / 3:20");
    c.tell(30);
    expect(c.slider.value).toBe("120");
    fireEvent.pointerUp(c.slider);
    fireEvent.blur(c.slider);
    expect(c.seek.mock.calls).toEqual([[120]]);
  });

  it("jumps a second either way within the song, and a line by the timeline's rule", () => {
    const c = controls(10);
    c.tell(9.5);
    fireEvent.click(screen.getByRole("button", { name: "Jump 1 second forward" }));
    c.tell(0.4);
    fireEvent.click(screen.getByRole("button", { name: "Jump 1 second back" }));
    fireEvent.click(screen.getByRole("button", { name: "Next lyric line" }));
    expect(c.seek.mock.calls).toEqual([[10], [0]]);
    expect(c.seekBy.mock.calls).toEqual([[1]]);
  });
});

describe("the HUD's score", () => {
  it("shows none before the microphone scored, then the score the result counts, also while the microphone rests", () => {
    const { result, rerender } = renderHook(({ pitch, raw }: { pitch: number | null; raw: number }) => useShownScore(pitch, raw), {
      initialProps: { pitch: null as number | null, raw: 0 },
    });
    expect(result.current).toBeNull();
    rerender({ pitch: 120, raw: 120 });
    expect(result.current).toBe(120);
    // Paused, or the capture still restarting after Continue, or the song's last moment: the
    // microphone is not ready, while the score still counts what came in.
    rerender({ pitch: null, raw: 135 });
    expect(result.current).toBe(135);
    rerender({ pitch: 150, raw: 150 });
    expect(result.current).toBe(150);
  });
});
