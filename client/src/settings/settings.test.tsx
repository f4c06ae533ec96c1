import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { configQuery } from "@/queries/resources";
import { fakeTransport, freshClient, renderWithProviders } from "@/test/harness";
import type { MicrophoneEntry, MicSampleListener, MicTransport } from "@/microphones/micTransport";
import { MicrophoneSettingsSection } from "./MicrophoneSettingsSection";
import { MicLatencyField } from "./MicLatencyField";
import { MicTestField } from "./MicTestField";
import { settingsDefaults, settingsSegments, stepValue, valueRowOf } from "./model";
import { SettingsScreen } from "./SettingsScreen";

function micTransport(entries: MicrophoneEntry[] | Error) {
  const listeners = new Map<string, MicSampleListener>();
  const transport: MicTransport = {
    listDevices: vi.fn(async (combine: boolean) => {
      if (entries instanceof Error) throw entries;
      return combine ? entries : entries.flatMap((e) => (e.channel_count > 1 ? [1, 2].map((n) => ({ ...e, id: `${e.id}#channel=${n}` })) : [e]));
    }),
    startCapture: vi.fn(async () => "Mic"),
    stopCapture: vi.fn(async () => undefined),
    setMonitoring: vi.fn(async () => undefined),
    subscribe: vi.fn(async (id: string, listener: MicSampleListener) => {
      listeners.set(id, listener);
      return () => listeners.delete(id);
    }),
  };
  return { transport, send: (id: string, samples: number[], rate = 48000) => listeners.get(id)?.({ sample_rate: rate, samples }) };
}

describe("settings model", () => {
  it("lays out the gamepad segments of each tab", () => {
    expect(settingsSegments("general", { combineShown: true, parakeet: false, backgroundManager: false })).toEqual([3, 2, 2, 2, 1, 2, 2, 2]);
    expect(settingsSegments("general", { combineShown: false, parakeet: false, backgroundManager: false })).toEqual([3, 2, 2, 1, 1, 2, 2, 2]);
    expect(settingsSegments("analysis", { combineShown: false, parakeet: true, backgroundManager: false })).toEqual([3, 1, 1, 1, 2, 1, 16, 2]);
    expect(valueRowOf("analysis", 5, true)?.key).toBe("vocal_detection_threshold_pct");
    expect(valueRowOf("analysis", 7, false)?.key).toBe("vocal_detection_threshold_pct");
  });

  it.each([
    ["general", 4, 2.0, 1, 2.0],
    ["general", 4, 0.65, 1, 0.66],
    ["general", 5, 0, -1, 0],
    ["general", 5, 0.08, 1, 0.085],
    ["playback", 6, 2.5, 1, 2.5],
    ["playback", 3, 0.5, -1, 0.49],
  ] as const)("%s segment %i: %f stepped %i gives %f", (tab, segment, value, direction, expected) => {
    expect(stepValue(valueRowOf(tab, segment, false)!, value, direction)).toBe(expected);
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
    renderWithProviders(<SettingsScreen />, { client, path: "/settings" });
    await userEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    await waitFor(() => expect(api.callsOf("save_config")).toHaveLength(1));
    const saved = (api.callsOf("save_config")[0] as { config: Record<string, unknown> }).config;
    expect(saved).toMatchObject({ ...settingsDefaults, language: "de", fullscreen: true, preferred_mic: "WASAPI:x" });
    expect(saved.last_background).toEqual({ kind: "built_in_shader", id: "plasma" });
  });
});

describe("MicrophoneSettingsSection", () => {
  const props = {
    combineMultiChannel: true,
    monitorGain: 0.65,
    latencySec: 0.0833,
    onMultiChannelAvailabilityChange: () => undefined,
    onMonitorGainChange: () => undefined,
    onLatencyChange: () => undefined,
  };
  afterEach(() => vi.useRealTimers());

  it("keeps an unplugged microphone selected and stores one remembered by name under its id", async () => {
    const api = fakeTransport({ load_config: () => ({}), save_config: (args) => (args as { config: unknown }).config });
    const { transport } = micTransport([{ id: "WASAPI:wasapi:a", name: "USB Mic", host: "WASAPI", channel_count: 1 }]);
    const first = renderWithProviders(<MicrophoneSettingsSection {...props} savedMicId="WASAPI:gone" transport={transport} />);
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Microphone" }).textContent).toBe("Selected microphone: WASAPI:gone"));
    expect(screen.queryByRole("checkbox")).toBeNull(); // no multi-channel device
    expect(screen.getByText("Mic latency compensation")).toBeTruthy();
    expect(screen.getByText("Aligns mic pitch with guide vocals for scoring. Current value: 83 ms")).toBeTruthy();
    expect(screen.getByText("Volume of your microphone played back through the speakers while monitoring ( 65%)")).toBeTruthy();
    first.unmount();

    renderWithProviders(<MicrophoneSettingsSection {...props} savedMicId="USB Mic" transport={transport} />);
    await waitFor(() => expect(api.callsOf("save_config")).toHaveLength(1));
    expect((api.callsOf("save_config")[0] as { config: { preferred_mic: string } }).config.preferred_mic).toBe("WASAPI:wasapi:a");
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Microphone" }).textContent).toBe("WASAPI: USB Mic"));
  });

  it("offers to combine channels only when a device has several, and says when listing failed", async () => {
    fakeTransport({ load_config: () => ({}), save_config: (args) => (args as { config: unknown }).config });
    const multi = micTransport([{ id: "ASIO:asio:card", name: "Card", host: "ASIO", channel_count: 2 }]);
    const seen: boolean[] = [];
    const view = renderWithProviders(
      <MicrophoneSettingsSection {...props} combineMultiChannel={false} savedMicId={null} transport={multi.transport} onMultiChannelAvailabilityChange={(v) => seen.push(v)} />,
    );
    await waitFor(() => expect(screen.getByRole("checkbox", { name: "Combine multi-channel" })).toBeTruthy());
    expect(seen.at(-1)).toBe(true);
    view.unmount();
    const failing = micTransport(new Error("no permission"));
    renderWithProviders(<MicrophoneSettingsSection {...props} savedMicId={null} transport={failing.transport} />);
    await waitFor(() => expect(screen.getByText("Could not list microphones: no permission")).toBeTruthy());
    expect(screen.getByRole("button", { name: "Retry microphone discovery" })).toBeTruthy();
  });
});

describe("MicTestField", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps exactly five seconds of samples and then stops the capture", async () => {
    const { transport, send } = micTransport([]);
    renderWithProviders(<MicTestField selectedMicId={null} disabled={false} onBusyChange={() => undefined} onCaptureStarted={() => undefined} transport={transport} />);
    await userEvent.click(screen.getByRole("button", { name: "Start test" }));
    await waitFor(() => expect(transport.startCapture).toHaveBeenCalledWith("microphone-test", null, { emit_audio: false }));
    const block = Array.from({ length: 500 }, () => 0.1);
    act(() => {
      for (let i = 0; i < 481; i++) send("microphone-test", block);
    });
    await waitFor(() => expect(transport.stopCapture).toHaveBeenCalledWith("microphone-test"));
    expect(screen.getByRole("button", { name: "Start test" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Play" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("says so when no audio arrived within five seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { transport } = micTransport([]);
    renderWithProviders(<MicTestField selectedMicId={null} disabled={false} onBusyChange={() => undefined} onCaptureStarted={() => undefined} transport={transport} />);
    await act(async () => screen.getByRole("button", { name: "Start test" }).click());
    await act(async () => vi.advanceTimersByTimeAsync(5100));
    await waitFor(() => expect(screen.getByText("Microphone test did not receive any audio.")).toBeTruthy());
    expect(transport.stopCapture).toHaveBeenCalledWith("microphone-test");
  });
});

describe("MicLatencyField", () => {
  it("saves a measured latency and reports a failed one", async () => {
    const changes: number[] = [];
    const measure = vi.fn().mockResolvedValueOnce(0.123).mockRejectedValueOnce(new Error("The selected mic did not detect the test tone."));
    renderWithProviders(
      <MicLatencyField selectedMicId="WASAPI:x" latencySec={0.08} disabled={false} onMeasuringChange={() => undefined} onLatencyChange={(v) => changes.push(v)} measure={measure} />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Measure latency" }));
    await waitFor(() => expect(screen.getByText("Mic latency measured: 123 ms")).toBeTruthy());
    expect(changes).toEqual([0.123]);
    await userEvent.click(screen.getByRole("button", { name: "Measure latency" }));
    await waitFor(() => expect(screen.getByText("Mic latency test failed: The selected mic did not detect the test tone.")).toBeTruthy());
    expect(changes).toEqual([0.123]);
  });
});
