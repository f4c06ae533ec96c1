import { renderHook, waitFor, act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeTransport } from "@/test/harness";
import { loadMicDevices, useMicCapture } from "./hooks";
import {
  addMicSampleListener,
  createBrowserMicTransport,
  createShellMicTransport,
  currentBrowserMicMonitorGainForTests,
  publishMicSamples,
  setBrowserMonitorGain,
  type MicTransport,
} from "./micTransport";

const block = { sample_rate: 48000, samples: [0.1, 0.2] };

describe("fan-out", () => {
  it("hands each block to every listener of its id, whatever one of them throws", () => {
    const seen: string[] = [];
    const offFirst = addMicSampleListener("solo", () => {
      seen.push("first");
      throw new Error("broken listener");
    });
    const offSecond = addMicSampleListener("solo", () => seen.push("second"));
    const offOther = addMicSampleListener("player-1", () => seen.push("other"));
    publishMicSamples("solo", block);
    offFirst();
    publishMicSamples("solo", block);
    offSecond();
    offOther();
    publishMicSamples("solo", block);
    expect(seen).toEqual(["first", "second", "second"]);
  });
});

describe("shell transport", () => {
  it("sends start, stop and monitoring one at a time, in order, and streams the channel's blocks", async () => {
    let finishStart: (label: string) => void = () => undefined;
    const order: string[] = [];
    const channels: { onmessage: ((m: unknown) => void) | null }[] = [];
    fakeTransport({
      start_mic_capture: (args) => {
        order.push("start");
        channels.push((args as { onSamples: { onmessage: null } }).onSamples);
        return new Promise((resolve) => (finishStart = resolve));
      },
      stop_mic_capture: () => {
        order.push("stop");
        return null;
      },
      set_mic_monitoring: () => {
        throw new Error("no such capture");
      },
    });
    const transport = createShellMicTransport();
    const started = transport.startCapture("solo", null, { emit_audio: false });
    const monitoring = transport.setMonitoring("solo", true);
    const stopped = transport.stopCapture("solo");
    await Promise.resolve();
    expect(order).toEqual(["start"]);
    finishStart("WASAPI: Mic");
    await expect(started).resolves.toBe("WASAPI: Mic");
    await expect(monitoring).rejects.toThrow("no such capture");
    await stopped;
    expect(order).toEqual(["start", "stop"]);
    const seen: unknown[] = [];
    const off = addMicSampleListener("solo", (b) => seen.push(b));
    channels[0]!.onmessage!(block);
    off();
    expect(seen).toEqual([block]);
  });
});

describe("device list", () => {
  it("keeps one device per id and labels desktop entries with their host", async () => {
    const transport = {
      listDevices: async () => [
        { id: "WASAPI:wasapi:a", name: "USB Mic", host: "WASAPI", channel_count: 1 },
        { id: "WASAPI:wasapi:b", name: "USB Mic (2)", host: "WASAPI", channel_count: 1 },
        { id: "WASAPI:wasapi:a", name: "USB Mic", host: "WASAPI", channel_count: 1 },
        { id: "abc", name: "Headset", host: "Browser", channel_count: 1 },
      ],
    } as unknown as MicTransport;
    expect(await loadMicDevices(transport, true)).toEqual([
      { deviceId: "WASAPI:wasapi:a", label: "WASAPI: USB Mic", name: "USB Mic", channelCount: 1 },
      { deviceId: "WASAPI:wasapi:b", label: "WASAPI: USB Mic (2)", name: "USB Mic (2)", channelCount: 1 },
      { deviceId: "abc", label: "Headset", name: "Headset", channelCount: 1 },
    ]);
  });
});

describe("browser transport", () => {
  afterEach(() => {
    delete (navigator as unknown as Record<string, unknown>).mediaDevices;
  });

  function fakeMediaDevices(devices: { deviceId: string; label: string; kind?: string }[]) {
    const stop = vi.fn();
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: {
        getUserMedia: vi.fn(async () => ({ getTracks: () => [{ stop }] })),
        enumerateDevices: vi.fn(async () => devices.map((d) => ({ kind: "audioinput", ...d }))),
      },
    });
    return stop;
  }

  it("names unlabelled microphones by position and keeps a lone default entry", async () => {
    const stop = fakeMediaDevices([
      { deviceId: "default", label: "" },
      { deviceId: "x1", label: "" },
      { deviceId: "x2", label: "  Desk mic " },
      { deviceId: "cam", label: "Camera", kind: "videoinput" },
    ]);
    expect(await createBrowserMicTransport().listDevices(true)).toEqual([
      { id: "x1", name: "Microphone 1", host: "Browser", channel_count: 1 },
      { id: "x2", name: "Desk mic", host: "Browser", channel_count: 1 },
    ]);
    expect(stop).toHaveBeenCalled();
    fakeMediaDevices([{ deviceId: "default", label: "Default" }]);
    expect(await createBrowserMicTransport().listDevices(true)).toEqual([
      { id: "default", name: "Default", host: "Browser", channel_count: 1 },
    ]);
  });

  it("says when the page cannot discover microphones", async () => {
    await expect(createBrowserMicTransport().listDevices(true)).rejects.toThrow(
      "Microphone discovery is unavailable. Open Quillborant over HTTPS or localhost.",
    );
  });

  it("clamps the monitor gain", () => {
    setBrowserMonitorGain(2.5);
    expect(currentBrowserMicMonitorGainForTests()).toBe(2);
    setBrowserMonitorGain(-1);
    expect(currentBrowserMicMonitorGainForTests()).toBe(0);
  });
});

describe("useMicCapture", () => {
  it("stops a capture whose late start arrives after it was disabled", async () => {
    let finish: (label: string) => void = () => undefined;
    const transport = {
      startCapture: vi.fn(() => new Promise<string>((resolve) => (finish = resolve))),
      stopCapture: vi.fn(async () => undefined),
      setMonitoring: vi.fn(async () => undefined),
    } as unknown as MicTransport;
    const { result, rerender } = renderHook(
      ({ enabled }) => useMicCapture({ captureId: "solo", deviceId: null, enabled, options: { emit_audio: true } }, transport),
      { initialProps: { enabled: true } },
    );
    rerender({ enabled: false });
    await act(async () => finish("Mic"));
    expect(result.current.active).toBe(false);
    expect(transport.stopCapture).toHaveBeenCalledWith("solo");
    expect(transport.setMonitoring).not.toHaveBeenCalled();
  });

  it("opens without monitoring, switches it on afterwards and reports failures", async () => {
    const transport = {
      startCapture: vi.fn(async () => "Mic"),
      stopCapture: vi.fn(async () => undefined),
      setMonitoring: vi.fn(async () => {
        throw new Error("monitor failed");
      }),
    } as unknown as MicTransport;
    const { result } = renderHook(() =>
      useMicCapture({ captureId: "solo", deviceId: "WASAPI:x", enabled: true, options: { emit_audio: true } }, transport),
    );
    await waitFor(() => expect(result.current.error).toBe("monitor failed"));
    expect(transport.startCapture).toHaveBeenCalledWith("solo", "WASAPI:x", { emit_audio: false });
    expect(transport.setMonitoring).toHaveBeenCalledWith("solo", true);
    expect(result.current.active).toBe(true);
  });
});
