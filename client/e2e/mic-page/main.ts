// The browser capture as the application runs it: the real transport and worklet, then the
// real pitch detector on what arrived. The end-to-end suite calls window.runMicCapture.
import { addMicSampleListener, createBrowserMicTransport, type MicSampleBlock } from "@/microphones/micTransport";
import { createPitchDetector, detectPitch, frameSize } from "@/microphones/pitch";

declare global {
  interface Window {
    runMicCapture: (milliseconds: number) => Promise<unknown>;
  }
}

window.runMicCapture = async (milliseconds) => {
  const transport = createBrowserMicTransport();
  const devices = await transport.listDevices(true);
  const blocks: MicSampleBlock[] = [];
  const off = addMicSampleListener("solo", (block) => blocks.push(block));
  const label = await transport.startCapture("solo", devices[0]?.name ?? null, { emit_audio: false });
  await new Promise((resolve) => setTimeout(resolve, milliseconds));
  await transport.stopCapture("solo");
  const afterStop = blocks.length;
  await new Promise((resolve) => setTimeout(resolve, 200));
  off();
  const samples = blocks.flatMap((b) => Array.from(b.samples));
  const frame = Float32Array.from(samples.slice(samples.length - frameSize));
  const rate = blocks[0]?.sample_rate ?? 0;
  return {
    devices,
    label,
    blocks: blocks.length,
    blocksAfterStop: blocks.length - afterStop,
    sizes: [...new Set(blocks.map((b) => b.samples.length))],
    rate,
    pitch: samples.length >= frameSize ? detectPitch(createPitchDetector(), frame, rate) : null,
  };
};
