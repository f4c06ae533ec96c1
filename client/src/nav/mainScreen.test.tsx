import { act } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { useMenuFocus } from "./MenuFocus";
import { useMainScreenNavigation } from "./useMainScreenNavigation";

function Probe({ onConfirm, state, songs = 3 }: { onConfirm: (i: number) => void; state: { current: unknown }; songs?: number }) {
  const focus = useMenuFocus();
  useMainScreenNavigation({ overlayOpen: false, onBack: () => undefined });
  useEffect(() => {
    focus.registry.songCount = songs;
    focus.registry.onConfirmSong = onConfirm;
  });
  state.current = focus.state;
  return null;
}

/** The empty library's row of buttons, as the library screen marks them. */
function EmptyLibraryButtons({ onClick }: { onClick: (i: number) => void }) {
  const { state } = useMenuFocus();
  return (
    <>
      {["Plex", "Navidrome", "Jellyfin", "Select folder"].map((label, i) => (
        <button key={label} data-actions-index={i} className={state.active && state.actionsFocused && state.actionsIndex === i ? "nav-focus" : ""} onClick={() => onClick(i)}>
          {label}
        </button>
      ))}
    </>
  );
}

const ringOn = () => document.querySelector(".nav-focus")?.textContent ?? null;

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
    expect(state.current).toMatchObject({ active: true, actionsFocused: false, songIndex: 0 });
    press("ArrowUp");
    expect(state.current).toMatchObject({ actionsFocused: true });
    press("ArrowDown");
    for (let i = 0; i < 5; i += 1) press("ArrowDown");
    expect(state.current).toMatchObject({ actionsFocused: false, songIndex: 2 });
  });

  it.each(["ArrowDown", "ArrowRight", "Enter", "ArrowUp"])("shows the first song on the first %s without moving or choosing", (key) => {
    fakeTransport({});
    const onConfirm = vi.fn();
    const state: { current: unknown } = { current: null };
    renderWithProviders(<Probe onConfirm={onConfirm} state={state} />);
    press(key);
    expect(state.current).toMatchObject({ active: true, panel: "songList", actionsFocused: false, songIndex: 0 });
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("reaches every button of the empty library by the arrows and by Tab", () => {
    fakeTransport({});
    const clicked = vi.fn();
    const state: { current: unknown } = { current: null };
    renderWithProviders(
      <>
        <Probe onConfirm={() => undefined} state={state} songs={0} />
        <EmptyLibraryButtons onClick={clicked} />
      </>,
    );
    press("ArrowDown");
    expect(ringOn()).toBe("Plex");
    for (const expected of ["Navidrome", "Jellyfin", "Select folder", "Select folder"]) {
      press("ArrowRight");
      expect(ringOn()).toBe(expected);
    }
    press("ArrowDown");
    expect(ringOn()).toBe("Select folder");
    press("Enter");
    expect(clicked.mock.calls).toEqual([[3]]);
    press("ArrowLeft");
    press("ArrowLeft");
    press("ArrowLeft");
    press("ArrowLeft");
    expect(state.current).toMatchObject({ panel: "sidebar", actionsFocused: false });

    // Tab: from the sidebar to each button in turn, then back to the sidebar.
    const tabs: (string | null)[] = [];
    for (let i = 0; i < 5; i += 1) {
      press("Tab");
      tabs.push(ringOn());
    }
    expect(tabs).toEqual(["Plex", "Navidrome", "Jellyfin", "Select folder", null]);
    expect(state.current).toMatchObject({ panel: "sidebar" });
  });
});
