// The one road to microphones: the desktop shell's capture commands and channels, or in a plain
// browser its media capture with an audio worklet. A fan-out hands each capture's blocks of 512
// samples to whoever listens for that capture id.
import { translate } from "@/i18n/core";
import { onConfigSaved } from "@/queries/config";
import { injectedConfig, isDesktopHost } from "@/transport/host";
import { callCommand, createCommandChannel } from "@/transport/transport";

export interface MicSampleBlock {
  sample_rate: number;
  samples: ArrayLike<number>;
}

export interface MicCaptureOptions {
  emit_audio: boolean;
}

/** A microphone as listDevices gives it. */
export interface MicrophoneEntry {
  id: string;
  name: string;
  host: string;
  channel_count: number;
}

export type MicSampleListener = (block: MicSampleBlock) => void;

export interface MicTransport {
  listDevices(combineChannels: boolean): Promise<MicrophoneEntry[]>;
  startCapture(captureId: string, preferred: string | null | undefined, options: MicCaptureOptions): Promise<string>;
  stopCapture(captureId: string): Promise<void>;
  setMonitoring(captureId: string, enabled: boolean): Promise<void>;
  subscribe(captureId: string, listener: MicSampleListener): Promise<() => void>;
}

// ---- fan-out ------------------------------------------------------------------------------

const micSampleListeners = new Map<string, Set<MicSampleListener>>();

export function publishMicSamples(captureId: string, block: MicSampleBlock): void {
  const listeners = micSampleListeners.get(captureId);
  if (!listeners) return;
  for (const listener of [...listeners]) {
    try {
      listener(block);
    } catch {
      // One listener's failure must not keep the block from the others.
    }
  }
}

export function addMicSampleListener(captureId: string, listener: MicSampleListener): () => void {
  let set = micSampleListeners.get(captureId);
  if (!set) {
    set = new Set();
    micSampleListeners.set(captureId, set);
  }
  // A function added twice still counts once per subscription.
  const own: MicSampleListener = (block) => listener(block);
  set.add(own);
  return () => {
    const current = micSampleListeners.get(captureId);
    if (!current) return;
    current.delete(own);
    if (current.size === 0) micSampleListeners.delete(captureId);
  };
}

/** Runs calls one at a time: each starts once the previous has settled, whatever its outcome. */
export function serialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(run: () => Promise<T>): Promise<T> => {
    const result = tail.then(run, run);
    tail = result.catch(() => undefined);
    return result;
  };
}

// ---- desktop shell --------------------------------------------------------------------------

export function createShellMicTransport(): MicTransport {
  const queued = serialQueue();
  return {
    listDevices: (combineChannels) => callCommand("list_microphones", { combineChannels }) as Promise<MicrophoneEntry[]>,
    startCapture: (captureId, preferred, options) =>
      queued(async () => {
        const channel = createCommandChannel();
        channel.onmessage = (message: unknown) => publishMicSamples(captureId, message as MicSampleBlock);
        return callCommand("start_mic_capture", { captureId, preferred: preferred ?? null, options, onSamples: channel });
      }),
    stopCapture: (captureId) =>
      queued(async () => {
        await callCommand("stop_mic_capture", { captureId });
      }),
    setMonitoring: (captureId, enabled) =>
      queued(async () => {
        await callCommand("set_mic_monitoring", { captureId, enabled });
      }),
    subscribe: async (captureId, listener) => addMicSampleListener(captureId, listener),
  };
}

// ---- plain browser --------------------------------------------------------------------------

export const micProcessorName = "quillborant-mic-processor";

// The worklet: the mean of the input's channels, posted in copies of full chunks.
export const micWorkletSource = `
class MicProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const size = options && options.processorOptions && options.processorOptions.chunkSize;
    this.chunkSize = size > 0 ? size : 512;
    this.buffer = new Float32Array(this.chunkSize);
    this.position = 0;
  }
  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const frames = input[0].length;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < input.length; c++) sum += input[c][i];
      this.buffer[this.position++] = sum / input.length;
      if (this.position === this.chunkSize) {
        this.port.postMessage(this.buffer.slice());
        this.position = 0;
      }
    }
    return true;
  }
}
registerProcessor(${JSON.stringify(micProcessorName)}, MicProcessor);
`;

let workletUrl: string | null = null;
function micWorkletUrl(): string {
  if (!workletUrl) workletUrl = URL.createObjectURL(new Blob([micWorkletSource], { type: "text/javascript" }));
  return workletUrl;
}

let browserMonitorGain = 0.65;
const clampGain = (gain: number) => (Number.isFinite(gain) ? Math.min(2, Math.max(0, gain)) : 0.65);

interface BrowserCapture {
  context: AudioContext;
  stream: MediaStream;
  source: MediaStreamAudioSourceNode;
  node: AudioWorkletNode;
  onMessage: (event: MessageEvent) => void;
  monitorGain: GainNode | null;
  emitAudio: boolean;
}

const browserCaptures = new Map<string, BrowserCapture>();

/** Sets the monitor gain of the page's browser captures; the shell applies its own. */
export function setBrowserMonitorGain(gain: number): void {
  if (isDesktopHost) return;
  browserMonitorGain = clampGain(gain);
  for (const capture of browserCaptures.values()) {
    if (capture.monitorGain) capture.monitorGain.gain.value = browserMonitorGain;
  }
}

// A browser's own microphone monitor follows the saved gain; the shell applies it itself.
onConfigSaved((saved) => {
  if (typeof saved?.mic_monitor_gain === "number") setBrowserMonitorGain(saved.mic_monitor_gain);
});

/** Tests: the gain the next monitor gets. */
export function currentBrowserMicMonitorGainForTests(): number {
  return browserMonitorGain;
}

function attempt(step: () => void): void {
  try {
    step();
  } catch {
    // Releasing goes on whatever one step says.
  }
}

function releaseBrowserCapture(captureId: string): void {
  const capture = browserCaptures.get(captureId);
  if (!capture) return;
  attempt(() => capture.source.disconnect());
  if (capture.monitorGain) attempt(() => capture.monitorGain!.disconnect());
  attempt(() => capture.node.port.removeEventListener("message", capture.onMessage));
  attempt(() => capture.node.disconnect());
  attempt(() => capture.stream.getTracks().forEach((track) => track.stop()));
  capture.context.close().catch(() => undefined);
  browserCaptures.delete(captureId);
}

function connectMonitor(capture: BrowserCapture): void {
  const gain = capture.context.createGain();
  gain.gain.value = browserMonitorGain;
  capture.source.connect(gain);
  gain.connect(capture.context.destination);
  capture.monitorGain = gain;
}

let permission: Promise<void> | null = null;

function askPermissionOnce(devices: MediaDevices): Promise<void> {
  if (!permission) {
    permission = devices.getUserMedia({ audio: true }).then(
      (stream) => stream.getTracks().forEach((track) => track.stop()),
      (error: unknown) => {
        permission = null;
        throw error;
      },
    );
  }
  return permission;
}

export function createBrowserMicTransport(): MicTransport {
  const queued = serialQueue();
  return {
    async listDevices() {
      const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
      if (!devices) throw new Error(translate("settings.microphone.discoveryUnavailable"));
      await askPermissionOnce(devices);
      const inputs = (await devices.enumerateDevices()).filter((d) => d.kind === "audioinput" && d.deviceId !== "");
      const withoutDefault = inputs.filter((d) => d.deviceId !== "default");
      const listed = withoutDefault.length > 0 ? withoutDefault : inputs;
      return listed.map((d, i) => ({
        id: d.deviceId,
        name: d.label.trim() !== "" ? d.label.trim() : `Microphone ${i + 1}`,
        host: "Browser",
        channel_count: 1,
      }));
    },
    startCapture: (captureId, preferred, options) =>
      queued(async () => {
        releaseBrowserCapture(captureId);
        let deviceId: string | null = null;
        if (preferred) {
          try {
            const found = (await navigator.mediaDevices.enumerateDevices()).find(
              (d) => d.kind === "audioinput" && (d.label === preferred || d.deviceId === preferred),
            );
            deviceId = found?.deviceId ?? null;
          } catch {
            deviceId = null;
          }
        }
        const stream = await navigator.mediaDevices.getUserMedia({
          audio: {
            ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
            echoCancellation: false,
            noiseSuppression: false,
            autoGainControl: false,
          },
        });
        const context = new AudioContext();
        try {
          await context.audioWorklet.addModule(micWorkletUrl());
          const source = context.createMediaStreamSource(stream);
          const node = new AudioWorkletNode(context, micProcessorName, {
            numberOfInputs: 1,
            numberOfOutputs: 0,
            processorOptions: { chunkSize: 512 },
          });
          const onMessage = (event: MessageEvent) => {
            const chunk = event.data as Float32Array;
            publishMicSamples(captureId, { sample_rate: context.sampleRate, samples: Array.from(chunk) });
          };
          node.port.addEventListener("message", onMessage);
          node.port.start();
          source.connect(node);
          browserMonitorGain = clampGain(injectedConfig()?.mic_monitor_gain ?? 0.65);
          const capture: BrowserCapture = { context, stream, source, node, onMessage, monitorGain: null, emitAudio: options.emit_audio };
          if (options.emit_audio) connectMonitor(capture);
          browserCaptures.set(captureId, capture);
        } catch (error) {
          // What was opened for a start that failed is released again.
          stream.getTracks().forEach((track) => track.stop());
          context.close().catch(() => undefined);
          throw error;
        }
        const label = stream.getAudioTracks()[0]?.label;
        return label || preferred || "default";
      }),
    stopCapture: (captureId) =>
      queued(async () => {
        releaseBrowserCapture(captureId);
      }),
    setMonitoring: (captureId, enabled) =>
      queued(async () => {
        const capture = browserCaptures.get(captureId);
        if (!capture || capture.emitAudio === enabled) return;
        if (enabled) connectMonitor(capture);
        else if (capture.monitorGain) {
          attempt(() => capture.monitorGain!.disconnect());
          capture.monitorGain = null;
        }
        capture.emitAudio = enabled;
      }),
    subscribe: async (captureId, listener) => addMicSampleListener(captureId, listener),
  };
}

let active: MicTransport | null = null;

/** The transport of this page, chosen once: the shell's in the desktop window, else the browser's. */
export function activeMicTransport(): MicTransport {
  if (!active) active = isDesktopHost ? createShellMicTransport() : createBrowserMicTransport();
  return active;
}
