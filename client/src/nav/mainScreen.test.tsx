import { act } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { useMenuFocus } from "./MenuFocus";
import { useMainScreenNavigation } from "./useMainScreenNavigation";

function Probe({ onConfirm, state }: { onConfirm: (i: number) => void; state: { current: unknown } }) {
  const focus = useMenuFocus();
  useMainScreenNavigation({ overlayOpen: false, onBack: () => undefined });
  useEffect(() => {
    focus.registry.songCount = 3;
    focus.registry.onConfirmSong = onConfirm;
  });
  state.current = focus.state;
  return null;
}

const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));

describe("main screen navigation", () => {
  it("shows the ring on the first confirm and accepts one of two confirms 100 ms apart", () => {
    fakeTransport({});
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const onConfirm = vi.fn();
    const state: { current: unknown } = { current: null };
    renderWithProviders(<Probe onConfirm={onConfirm} state={state} />);
    press("Enter");
    expect(onConfirm).not.toHaveBeenCalled();
    expect(state.current).toMatchObject({ active: true });
    now += 1000;
    press("ArrowDown");
    press("Enter");
    now += 100;
    press("Enter");
    now += 100;
    press("Enter");
    expect(onConfirm.mock.calls).toEqual([[1], [1]]);
  });

  it("moves from the first song up to the action row and stops at the last song", () => {
    fakeTransport({});
    const state: { current: unknown } = { current: null };
    renderWithProviders(<Probe onConfirm={() => undefined} state={state} />);
    press("ArrowUp");
    expect(state.current).toMatchObject({ actionsFocused: true });
    press("ArrowDown");
    for (let i = 0; i < 5; i += 1) press("ArrowDown");
    expect(state.current).toMatchObject({ actionsFocused: false, songIndex: 2 });
  });
});
