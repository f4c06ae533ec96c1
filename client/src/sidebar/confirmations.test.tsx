import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { dialogModeStore, openDialog, type DialogMode } from "@/ui/dialogMode";
import { ClearCacheDialog, ExitDialog } from "./dialogs";

// The exit confirmation is the desktop window's alone.
vi.mock("@/transport/host", async (importOriginal) => ({ ...(await importOriginal<object>()), isDesktopHost: true }));

function holdPadBack() {
  const buttons = Array.from({ length: 17 }, (_, i) => ({ pressed: i === 1, touched: false, value: i === 1 ? 1 : 0 }));
  Object.defineProperty(navigator, "getGamepads", { configurable: true, value: vi.fn(() => [{ index: 0, connected: true, buttons, axes: [0, 0] }]) });
}

describe.each([
  ["exit", "exit" as DialogMode, "Exit"],
  ["clear-cache", { mode: "clear-cache", target: "videos" } as DialogMode, "Clear videos cache?"],
])("the %s confirmation", (_, mode, title) => {
  afterEach(() => {
    delete (navigator as unknown as Record<string, unknown>).getGamepads;
    act(() => dialogModeStore.set(null));
  });

  async function open() {
    fakeTransport({ calculate_cache_stats: () => ({ songs_bytes: 0, videos_bytes: 0, models_bytes: 0, other_bytes: 0, clearable_videos_bytes: 0 }) });
    renderWithProviders(
      <>
        <ExitDialog />
        <ClearCacheDialog />
      </>,
    );
    act(() => openDialog(mode));
    return screen.findByRole("dialog", { name: title });
  }

  it("stays open on Escape, wherever the focus is", async () => {
    const dialog = await open();
    fireEvent.keyDown(document.activeElement ?? dialog, { key: "Escape" });
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await new Promise((done) => setTimeout(done, 50));
    expect(screen.getByRole("dialog", { name: title })).toBeTruthy();
    expect(dialogModeStore.get()).toEqual(mode);
  });

  it("closes on Cancel and on the gamepad's Back", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(dialogModeStore.get()).toBeNull();
    await open();
    holdPadBack();
    await waitFor(() => expect(dialogModeStore.get()).toBeNull());
  });
});
