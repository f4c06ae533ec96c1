import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Route, Routes } from "react-router";
import { describe, expect, it } from "vitest";
import { useNavDialog } from "@/nav/useNavDialog";
import { configQuery } from "@/queries/resources";
import { fakeTransport, freshClient, renderWithProviders } from "@/test/harness";
import { Dialog } from "@/ui/kit";
import type { BackgroundManagerProps } from "./SettingsScreen";
import { settingsDefaults, stepValue, valueRowOf } from "./model";
import { SettingsScreen } from "./SettingsScreen";

describe("settings model", () => {
  it.each([
    ["mic_monitor_gain", 2.0, 1, 2.0],
    ["mic_monitor_gain", 0.65, 1, 0.66],
    ["mic_latency_compensation_sec", 0, -1, 0],
    ["mic_latency_compensation_sec", 0.08, 1, 0.085],
    ["lyrics_scale", 2.5, 1, 2.5],
    ["master_volume", 0.5, -1, 0.49],
  ] as const)("%s: %f stepped %i gives %f", (key, value, direction, expected) => {
    expect(stepValue(valueRowOf(key)!, value, direction)).toBe(expected);
  });
});

describe("SettingsScreen", () => {
  it("restores the defaults but keeps language, window and microphone", async () => {
    const stored = { language: "de", fullscreen: true, preferred_mic: "WASAPI:x", mic_monitor_gain: 1.5 };
    const api = fakeTransport({
      load_config: () => stored,
      save_config: (args) => (args as { config: unknown }).config,
      list_microphones: () => [],
    });
    const client = freshClient();
    client.setQueryData(configQuery().queryKey, stored);
    renderWithProviders(<SettingsScreen MicrophoneSection={() => null} />, { client, path: "/settings" });
    await userEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    await waitFor(() => expect(api.callsOf("save_config")).toHaveLength(1));
    const saved = (api.callsOf("save_config")[0] as { config: Record<string, unknown> }).config;
    expect(saved).toMatchObject({ ...settingsDefaults, language: "de", fullscreen: true, preferred_mic: "WASAPI:x" });
    expect(saved.last_background).toEqual({ kind: "built_in_shader", id: "plasma" });
  });

  it("shows an older stored index 10 as the stock videos, as the singing screen reads it, and opens the manager", async () => {
    const stored = { last_theme: 10, custom_backgrounds: [{ id: "c", name: "Beach", background_type: "image" }] };
    fakeTransport({ load_config: () => stored, list_microphones: () => [] });
    const client = freshClient();
    client.setQueryData(configQuery().queryKey, stored);
    const opened: boolean[] = [];
    renderWithProviders(
      <SettingsScreen MicrophoneSection={() => null} BackgroundManager={({ open }) => (opened.push(open), null)} />,
      { client, path: "/settings" },
    );
    await userEvent.click(screen.getByRole("tab", { name: /playback/i }));
    const row = screen.getByRole("combobox", { name: "Default background" });
    expect(row.textContent).toContain("Pixabay video");
    expect(row.textContent).toContain("Built in");
    await userEvent.click(screen.getByRole("button", { name: "Manage" }));
    expect(opened.at(-1)).toBe(true);
  });

  it("leaves Back to the open background manager: it closes the manager, and the settings stay", async () => {
    fakeTransport({ load_config: () => ({}), list_microphones: () => [] });
    const closed: string[] = [];
    function Manager({ open, onClose }: BackgroundManagerProps) {
      const { dialog } = useNavDialog({ open, onClose: () => (closed.push("manager"), onClose()) });
      return <Dialog {...dialog} title="Manager" />;
    }
    renderWithProviders(
      <Routes>
        <Route path="/settings" element={<SettingsScreen MicrophoneSection={() => null} BackgroundManager={Manager} />} />
        <Route path="/" element={<div data-testid="home" />} />
      </Routes>,
      { path: "/settings" },
    );
    await userEvent.click(screen.getByRole("tab", { name: /playback/i }));
    await userEvent.click(screen.getByRole("button", { name: "Manage" }));
    await screen.findByRole("dialog", { name: "Manager" });
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(closed).toEqual(["manager"]);
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Manager" })).toBeNull());
    expect(screen.queryByTestId("home")).toBeNull();
    expect(screen.getByTestId("settings")).toBeTruthy();
  });

  it("moves through the rows as drawn and steps a slider's value with left and right", { timeout: 15000 }, async () => {
    const api = fakeTransport({ load_config: () => ({}), save_config: (args) => (args as { config: unknown }).config, list_microphones: () => [] });
    renderWithProviders(<SettingsScreen MicrophoneSection={() => null} />, { path: "/settings" });
    await userEvent.click(screen.getByRole("tab", { name: /playback/i }));
    const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));
    const ringed = () => document.querySelector(".settings-screen .nav-focus");
    expect(ringed()?.textContent).toBe("Playback");
    for (let step = 0; step < 12 && ringed()?.getAttribute("aria-label") !== "Lyrics scale"; step++) press("ArrowDown");
    expect(ringed()?.getAttribute("aria-label")).toBe("Lyrics scale");
    press("ArrowRight");
    await waitFor(() => expect(api.callsOf("save_config").at(-1)).toEqual({ config: expect.objectContaining({ lyrics_scale: 1.05 }) }));
    press("ArrowDown");
    press("ArrowDown");
    press("ArrowDown");
    expect(ringed()?.textContent).toBe("Restore defaults");
    press("ArrowRight");
    expect(ringed()?.textContent).toBe("Close");
  });
});
