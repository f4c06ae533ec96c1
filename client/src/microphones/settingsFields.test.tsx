import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import type { MicrophoneEntry, MicSampleListener, MicTransport } from "./micTransport";
import { MicrophoneSettingsSection } from "./MicrophoneSettingsSection";
import { MicLatencyField } from "./MicLatencyField";
import { MicTestField } from "./MicTestField";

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
    expect(screen.getByText("Volume of your microphone played back through the speakers while monitoring (65%)")).toBeTruthy();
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
