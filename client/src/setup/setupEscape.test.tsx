import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { setShouldRunSetup } from "@/queries/setupGate";
import { exitApp } from "@/transport/hostHelpers";
import { SetupDialog, setupStateStore } from "./SetupDialog";

// In the desktop window, where leaving the dialog's first screens ends the program.
vi.mock("@/transport/host", async (importOriginal) => ({ ...(await importOriginal<object>()), isDesktopHost: true }));
vi.mock("@/transport/hostHelpers", async (importOriginal) => ({ ...(await importOriginal<object>()), exitApp: vi.fn(async () => undefined) }));

/** Holds the gamepad's Back (button 1) down; the page reads the pad every frame. */
function holdPadBack() {
  const buttons = Array.from({ length: 17 }, (_, i) => ({ pressed: i === 1, touched: false, value: i === 1 ? 1 : 0 }));
  Object.defineProperty(navigator, "getGamepads", { configurable: true, value: vi.fn(() => [{ index: 0, connected: true, buttons, axes: [0, 0] }]) });
}

describe("Escape in the setup dialog", () => {
  beforeEach(() => {
    vi.mocked(exitApp).mockClear();
    setupStateStore.set({ step: "init", percent: 0, action: "" });
    setShouldRunSetup(true);
  });
  afterEach(() => {
    delete (navigator as unknown as Record<string, unknown>).getGamepads;
  });

  async function open(step: string | null) {
    const transport = fakeTransport({ is_ready: () => false, load_config: () => ({ data_path: "/data" }), trigger_setup: () => null });
    renderWithProviders(<SetupDialog />);
    await screen.findByRole("heading", { name: "Welcome to Quillborant!" });
    if (step === "error") act(() => transport.emit("setup-error", "uv failed: exit 2"));
    else if (step) act(() => transport.emit("setup-progress", { step, percent: 100, action: "Downloading uv" }));
  }

  it.each([
    ["the welcome screen", null, "Welcome to Quillborant!"],
    ["a progress step", "uv", "Setting up Quillborant"],
    ["the error screen", "error", "Something went wrong"],
    ["the finished screen", "finish", "You're all set!"],
  ])("does nothing on %s, with the focus in the dialog or outside it", async (_name, step, heading) => {
    await open(step);
    await screen.findByRole("heading", { name: heading });
    const inside = screen.getByRole("dialog");
    fireEvent.keyDown(document.activeElement && inside.contains(document.activeElement) ? document.activeElement : inside, { key: "Escape" });
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(document.body, { key: "Escape" });
    // Given the time the gamepad's Back takes to act.
    await new Promise((done) => setTimeout(done, 100));
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
    expect(exitApp).not.toHaveBeenCalled();
  });

  it("leaves the gamepad's Back its own mapping: it ends the program before the setup is finished", async () => {
    await open(null);
    holdPadBack();
    await waitFor(() => expect(exitApp).toHaveBeenCalled());
  });
});
