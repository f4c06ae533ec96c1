import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { setShouldRunSetup } from "@/queries/setupGate";
import { SetupDialog, setupArgs, setupStateStore } from "./SetupDialog";

const empty = { songs: null, videos: null, models: null, vendor: null };

describe("setup arguments", () => {
  it.each([
    ["no folder, no separate folders", null, false, empty, false, {}],
    ["a data folder only", "/d", false, empty, false, { dataPath: "/d" }],
    [
      "separate folders, one emptied",
      "/d",
      true,
      { songs: " /s ", videos: "", models: "/m", vendor: null },
      false,
      { dataPath: "/d", cachePaths: { songs: "/s", videos: null, models: "/m", vendor: null } },
    ],
    ["a pinned data path sends neither", "/d", true, { ...empty, songs: "/s" }, true, {}],
  ] as const)("%s", (_name, data, separate, folders, pinned, args) => {
    expect(setupArgs(data, separate, folders, pinned)).toEqual(args);
  });
});

describe("setup dialog", () => {
  beforeEach(() => {
    setupStateStore.set({ step: "init", percent: 0, action: "" });
    setShouldRunSetup(true);
  });

  function start(config: object) {
    const transport = fakeTransport({ is_ready: () => false, load_config: () => config, trigger_setup: () => null });
    renderWithProviders(<SetupDialog />);
    return transport;
  }

  it("starts one setup however often Continue is pressed, with the stored cache folders", async () => {
    const stored = { songs: "/c/songs", videos: "/c/videos", models: "/c/models", vendor: "/c/vendor" };
    const transport = start({ data_path: "/data", cache_paths: stored });
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    const box = await screen.findByRole("checkbox");
    expect((box as HTMLInputElement).checked).toBe(true);
    expect(screen.getByDisplayValue("/c/videos")).toBeTruthy();
    const continueButton = screen.getByRole("button", { name: "Continue" });
    fireEvent.click(continueButton);
    fireEvent.click(continueButton);
    await waitFor(() => expect(transport.callsOf("trigger_setup")).toHaveLength(1));
    expect(transport.callsOf("trigger_setup")[0]).toEqual({ dataPath: "/data", cachePaths: stored });
  });

  it("sends no cache folders while the box is clear", async () => {
    const transport = start({ data_path: "/data", cache_paths: null });
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    expect(((await screen.findByRole("checkbox")) as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(transport.callsOf("trigger_setup")).toEqual([{ dataPath: "/data" }]));
  });

  it("shows progress, keeps only the logo for an unknown step, then the error text", async () => {
    const transport = start({});
    await screen.findByRole("button", { name: "Continue" });
    act(() => transport.emit("setup-progress", { step: "ffmpeg", percent: 40, action: "Downloading ffmpeg" }));
    expect(await screen.findByText("Downloading ffmpeg")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Setting up Quillborant" })).toBeTruthy();
    act(() => transport.emit("setup-progress", { step: "mystery", percent: 50, action: "?" }));
    expect(screen.queryByText("?")).toBeNull();
    act(() => transport.emit("setup-error", "uv failed: exit 2"));
    expect(await screen.findByText("uv failed: exit 2")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
  });

  it("offers a failed setup again, or the library without the analysis tools for the rest of the page's life", async () => {
    const transport = start({ data_path: "/data" });
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await waitFor(() => expect(transport.callsOf("trigger_setup")).toHaveLength(1));
    act(() => transport.emit("setup-error", "Could not download uv: no network"));
    const goOn = await screen.findByRole("button", { name: "Continue to library" });
    await waitFor(() => expect(document.activeElement).toBe(goOn));
    // Left and Right move between the footer's buttons, which keep the keyboard.
    fireEvent.keyDown(goOn, { key: "ArrowLeft" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Retry" }));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    expect(document.activeElement?.textContent).toBe("Retry");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    expect(document.activeElement).toBe(goOn);

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(transport.callsOf("trigger_setup")).toHaveLength(2));
    expect(transport.callsOf("trigger_setup")[1]).toEqual({ dataPath: "/data" });
    act(() => transport.emit("setup-error", "Could not download uv: no network"));

    fireEvent.click(await screen.findByRole("button", { name: "Continue to library" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    // Another user of the gate that mounts (is_ready still false) leaves it closed.
    renderWithProviders(<SetupDialog />);
    await waitFor(() => expect(transport.callsOf("is_ready").length).toBeGreaterThanOrEqual(2));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("closes from the finished screen with Back and opens again at the welcome screen", async () => {
    const transport = start({ data_path: "/data" });
    await screen.findByRole("button", { name: "Continue" });
    act(() => transport.emit("setup-progress", { step: "finish", percent: 100, action: "" }));
    expect(await screen.findByRole("heading", { name: "You're all set!" })).toBeTruthy();
    expect(screen.getByText(/installed to \/data\/vendor\./)).toBeTruthy();
    // The keyboard passes through to the dialog's controls; the gamepad's Back closes it.
    const buttons = Array.from({ length: 17 }, (_, i) => ({ pressed: i === 1, touched: false, value: i === 1 ? 1 : 0 }));
    const pad = { index: 0, connected: true, buttons, axes: [0, 0] };
    Object.defineProperty(navigator, "getGamepads", { configurable: true, value: vi.fn(() => [pad]) });
    await waitFor(() => expect(screen.queryByRole("heading", { name: "You're all set!" })).toBeNull());
    expect(setupStateStore.get().step).toBe("init");
    delete (navigator as unknown as Record<string, unknown>).getGamepads;
  });
});
