import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { useEffect, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { Dialog, Select } from "@/ui/kit";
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

/** The library's toolbar as the library screen marks it: a search field, two filter menus, a button. */
function Toolbar() {
  const { state } = useMenuFocus();
  const [status, setStatus] = useState("all");
  const [type, setType] = useState("all");
  const focused = state.active && state.panel === "songList" && state.actionsFocused ? state.actionsIndex : -1;
  const statuses = [
    { value: "all", label: "All statuses" },
    { value: "queued", label: "Queued" },
    { value: "failed", label: "Failed" },
  ];
  const types = [
    { value: "all", label: "All types" },
    { value: "lrc", label: "LRC" },
  ];
  return (
    <div>
      <label>
        <input type="search" aria-label="Search songs" data-actions-index={0} className={focused === 0 ? "nav-focus" : ""} />
      </label>
      <Select label="Status" value={status} onValueChange={setStatus} options={statuses} actionsIndex={1} focused={focused === 1} />
      <Select label="Type" value={type} onValueChange={setType} options={types} actionsIndex={2} focused={focused === 2} />
      <button data-actions-index={3} aria-label="Queue" className={focused === 3 ? "nav-focus" : ""}>
        Queue
      </button>
    </div>
  );
}

const ringOn = () => {
  const ring = document.querySelector(".nav-focus");
  return (ring?.matches("input") ? ring.getAttribute("aria-label") : ring?.textContent) ?? null;
};

/** A key as a person presses it: at the element that has the keyboard's focus. */
const press = (key: string) => act(() => void (document.activeElement ?? window).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));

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

  it("takes no keys while a dialog is open over it, whichever opened the dialog", () => {
    fakeTransport({});
    const onConfirm = vi.fn();
    const state: { current: unknown } = { current: null };
    const opener: { open?: () => void } = {};
    // A confirmation that a widget opens by its own state, not as the window's one dialog.
    function Confirmation() {
      const [open, setOpen] = useState(false);
      opener.open = () => setOpen(true);
      return <Dialog open={open} onOpenChange={setOpen} title="Clear playback queue?" footer={<button>Cancel</button>} />;
    }
    renderWithProviders(
      <>
        <Probe onConfirm={onConfirm} state={state} />
        <Confirmation />
      </>,
    );
    press("ArrowDown");
    act(() => opener.open?.());
    press("ArrowDown");
    press("Enter");
    expect(state.current).toMatchObject({ songIndex: 0 });
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("gives the keyboard's focus to the control the ring is on, also when the pointer moves the ring", async () => {
    fakeTransport({});
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (now += 1000));
    const confirmed = vi.fn();
    function SidebarButtons() {
      const { state, registry } = useMenuFocus();
      useEffect(() => {
        registry.sidebarCount = 2;
        registry.onConfirmSidebar = confirmed;
      });
      const ringed = (index: number) => state.active && state.panel === "sidebar" && state.sidebarIndex === index;
      return (
        <>
          {["Phone remote", "Light mode"].map((label, index) => (
            <button key={label} data-sidebar-nav-index={index} className={ringed(index) ? "nav-focus" : ""}>
              {label}
            </button>
          ))}
        </>
      );
    }
    renderWithProviders(
      <>
        <SidebarButtons />
        <Probe onConfirm={() => undefined} state={{ current: null }} songs={0} />
        <button>Provide lyrics</button>
      </>,
    );
    press("ArrowLeft");
    press("ArrowLeft");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Phone remote"));
    // A control beside the screen's own (one of the song's details) has the keyboard, and the
    // pointer then passes over the theme switch: one ring, on the control that has the keyboard.
    act(() => screen.getByText("Provide lyrics").focus());
    fireEvent.mouseMove(screen.getByText("Light mode"));
    expect(ringOn()).toBe("Light mode");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Light mode"));
    press("Enter");
    expect(confirmed.mock.calls).toEqual([[1]]);
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Light mode"));
    // Tab moves both.
    press("Tab");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Phone remote"));
    expect(ringOn()).toBe("Phone remote");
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

  it("tabs through every sidebar item and each of its buttons from the top, then the main area, then the top again", () => {
    fakeTransport({});
    const state: { current: { panel: string; sidebarIndex: number; sidebarSubIndex: number } | null } = { current: null };
    function Sidebar() {
      const { registry } = useMenuFocus();
      useEffect(() => {
        // The remote button, a row of three source buttons, one menu row and a row of two cache buttons.
        registry.sidebarCount = 4;
        registry.sidebarSubCountByIndex.set(1, 3);
        registry.sidebarSubCountByIndex.set(3, 2);
      });
      return null;
    }
    renderWithProviders(
      <>
        <Sidebar />
        <Probe onConfirm={() => undefined} state={state as { current: unknown }} songs={0} />
        <EmptyLibraryButtons onClick={() => undefined} />
      </>,
    );
    const where = () => {
      const s = state.current!;
      return s.panel === "sidebar" ? `${s.sidebarIndex}.${s.sidebarSubIndex}` : (ringOn() ?? s.panel);
    };
    press("ArrowLeft");
    press("ArrowLeft");
    expect(where()).toBe("0.0");
    const stops: string[] = [];
    for (let i = 0; i < 12; i += 1) {
      press("Tab");
      stops.push(where());
    }
    expect(stops).toEqual(["1.0", "1.1", "1.2", "2.0", "3.0", "3.1", "Plex", "Navidrome", "Jellyfin", "Select folder", "0.0", "1.0"]);
  });

  it("tabs back with Shift+Tab, as a browser and as WebKitGTK spell it, past a button the layout hides", () => {
    fakeTransport({});
    const state: { current: { panel: string; sidebarIndex: number; sidebarSubIndex: number } | null } = { current: null };
    function Sidebar() {
      const { registry } = useMenuFocus();
      useEffect(() => {
        registry.sidebarCount = 2;
        registry.sidebarSubCountByIndex.set(1, 2);
      });
      return null;
    }
    renderWithProviders(
      <>
        <Sidebar />
        <Probe onConfirm={() => undefined} state={state as { current: unknown }} songs={0} />
        <div hidden>
          <button data-actions-index={9}>Hidden</button>
        </div>
        <EmptyLibraryButtons onClick={() => undefined} />
      </>,
    );
    act(() => document.querySelector<HTMLElement>("[data-actions-index='2']")!.setAttribute("hidden", ""));
    const where = () => {
      const s = state.current!;
      return s.panel === "sidebar" ? `${s.sidebarIndex}.${s.sidebarSubIndex}` : (ringOn() ?? s.panel);
    };
    const shiftTab = (key: string, code: string) =>
      act(() => void (document.activeElement ?? window).dispatchEvent(new KeyboardEvent("keydown", { key, code, shiftKey: true, bubbles: true, cancelable: true })));
    press("ArrowLeft");
    press("ArrowLeft");
    const stops: string[] = [];
    for (let i = 0; i < 6; i += 1) {
      press("Tab");
      stops.push(where());
    }
    for (const [key, code] of [["Tab", "Tab"], ["Unidentified", "Tab"]]) {
      for (let i = 0; i < 3; i += 1) {
        shiftTab(key!, code!);
        stops.push(where());
      }
    }
    expect(stops).toEqual(["1.0", "1.1", "Plex", "Navidrome", "Select folder", "0.0", "Select folder", "Navidrome", "Plex", "1.1", "1.0", "0.0"]);
  });

  // Each step: the key, then where the ring is, which element has the keyboard and the filters
  // shown. The ringed control has the keyboard, but for the search field, which the ring reaches
  // without taking the keys until confirm gives them to it.
  const steps: [key: string, ring: string | null, keyboard: string, filters: string][] = [
    ["ArrowUp", "Song", "Song", "All statuses|All types"],
    ["ArrowUp", "Search songs", "body", "All statuses|All types"],
    ["Enter", "Search songs", "Search songs", "All statuses|All types"],
    ["ArrowRight", "Search songs", "Search songs", "All statuses|All types"],
    ["ArrowLeft", "Search songs", "Search songs", "All statuses|All types"],
    ["Escape", "Search songs", "body", "All statuses|All types"],
    ["ArrowRight", "All statuses", "Status", "All statuses|All types"],
    ["Enter", "All statuses", "listbox", "All statuses|All types"],
    ["Tab", "All statuses", "listbox", "All statuses|All types"],
    ["ArrowDown", "All statuses", "listbox", "All statuses|All types"],
    ["Enter", "Queued", "Status", "Queued|All types"],
    ["ArrowRight", "All types", "Type", "Queued|All types"],
    ["Enter", "All types", "listbox", "Queued|All types"],
    ["Escape", "All types", "Type", "Queued|All types"],
    ["ArrowRight", "Queue", "Queue", "Queued|All types"],
    ["ArrowLeft", "All types", "Type", "Queued|All types"],
    ["ArrowLeft", "Queued", "Status", "Queued|All types"],
    ["ArrowLeft", "Search songs", "body", "Queued|All types"],
    ["Enter", "Search songs", "Search songs", "Queued|All types"],
    ["ArrowUp", "Search songs", "body", "Queued|All types"],
    ["Enter", "Search songs", "Search songs", "Queued|All types"],
    ["ArrowDown", "Song", "Song", "Queued|All types"],
    ["ArrowLeft", null, "body", "Queued|All types"],
    ["Tab", "Search songs", "Search songs", "Queued|All types"],
    ["ArrowRight", "Search songs", "Search songs", "Queued|All types"],
    ["Tab", "Queued", "Status", "Queued|All types"],
    ["Tab", "All types", "Type", "Queued|All types"],
    ["Tab", "Queue", "Queue", "Queued|All types"],
  ];

  it("reaches the search field and both filter menus of the toolbar by the arrows and by Tab", async () => {
    fakeTransport({});
    vi.spyOn(performance, "now").mockImplementation(() => (now += 1000));
    let now = 0;
    renderWithProviders(
      <>
        <Probe onConfirm={() => undefined} state={{ current: null }} songs={1} />
        <Toolbar />
        <SongRow />
      </>,
    );
    const keyboard = () => {
      const active = document.activeElement;
      if (!active || active === document.body) return "body";
      if (active.closest('[role="listbox"]')) return "listbox";
      return active.getAttribute("aria-label") ?? active.tagName;
    };
    const filters = () => [...document.querySelectorAll('[role="combobox"]')].map((c) => c.textContent).join("|");
    const seen: [string, string | null, string, string][] = [];
    for (const [key] of steps) {
      press(key);
      // The filter menus open and focus their options a frame later.
      await act(() => new Promise((resolve) => setTimeout(resolve, 30)));
      seen.push([key, ringOn(), keyboard(), filters()]);
    }
    expect(seen).toEqual(steps);
  });
});

function SongRow() {
  const { state } = useMenuFocus();
  const ringed = state.active && state.panel === "songList" && !state.actionsFocused;
  return (
    <div data-song-index={0} tabIndex={0} aria-label="Song" className={ringed ? "nav-focus" : ""}>
      Song
    </div>
  );
}
