import { useEffect, useRef, useState } from "react";
import { translate, translatePlural } from "@/i18n/core";
import { activeMicTransport, type MicTransport } from "./micTransport";
import { Button } from "@/ui/kit";
import { errorToast, toast } from "@/ui/toast";
import { SettingRow } from "@/ui/controls";

export const micTestCaptureId = "microphone-test";
export const micTestMs = 5000;

interface Recording {
  samples: Float32Array<ArrayBuffer>;
  sampleRate: number;
}

export function MicTestField({
  selectedMicId,
  disabled,
  onBusyChange,
  onCaptureStarted,
  transport = activeMicTransport(),
}: {
  selectedMicId: string | null;
  disabled: boolean;
  onBusyChange: (busy: boolean) => void;
  onCaptureStarted: () => void;
  transport?: MicTransport;
}) {
  const [recordingNow, setRecordingNow] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [seconds, setSeconds] = useState(0);
  const [recording, setRecording] = useState<Recording | null>(null);
  // The run in progress: its blocks, timers and subscription, released by finish.
  const run = useRef<{
    blocks: Float32Array[];
    collected: number;
    sampleRate: number;
    target: number;
    timers: ReturnType<typeof setTimeout>[];
    unsubscribe: (() => void) | null;
    done: boolean;
  } | null>(null);
  const playback = useRef<AudioContext | null>(null);

  const busyChange = useRef(onBusyChange);
  busyChange.current = onBusyChange;
  useEffect(() => {
    busyChange.current(recordingNow || playing);
  }, [recordingNow, playing]);

  const stopPlayback = () => {
    playback.current?.close().catch(() => undefined);
    playback.current = null;
    setPlaying(false);
  };

  const release = (keep: boolean) => {
    const current = run.current;
    if (!current || current.done) return;
    current.done = true;
    current.timers.forEach((t) => {
      clearTimeout(t);
      clearInterval(t);
    });
    current.unsubscribe?.();
    transport.stopCapture(micTestCaptureId).catch(() => undefined);
    setRecordingNow(false);
    if (!keep) return;
    if (current.sampleRate <= 0 || current.collected === 0) {
      toast.error(translate("settings.micTestField.microphoneTestDidNotReceiveAnyAudio"));
      return;
    }
    const samples = new Float32Array(current.collected);
    let at = 0;
    for (const block of current.blocks) {
      samples.set(block, at);
      at += block.length;
    }
    setRecording({ samples, sampleRate: current.sampleRate });
  };

  const fail = (error: unknown) => {
    release(false);
    errorToast("settings.micTestField.microphoneTestFailed", error);
  };

  const start = async () => {
    stopPlayback();
    setRecording(null);
    setSeconds(0);
    setRecordingNow(true);
    const current = { blocks: [] as Float32Array[], collected: 0, sampleRate: 0, target: 0, timers: [] as ReturnType<typeof setTimeout>[], unsubscribe: null as (() => void) | null, done: false };
    run.current = current;
    current.timers.push(setInterval(() => setSeconds((s) => Math.min(5, s + 1)), 1000));
    try {
      current.unsubscribe = await transport.subscribe(micTestCaptureId, (block) => {
        if (current.done) return;
        if (current.sampleRate === 0) {
          current.sampleRate = block.sample_rate;
          current.target = Math.ceil((current.sampleRate * micTestMs) / 1000);
        }
        const needed = current.target - current.collected;
        if (needed <= 0) {
          release(true);
          return;
        }
        const kept = Float32Array.from(Array.prototype.slice.call(block.samples, 0, needed) as number[]);
        current.blocks.push(kept);
        current.collected += kept.length;
        if (current.collected >= current.target) release(true);
      });
      await transport.startCapture(micTestCaptureId, selectedMicId, { emit_audio: false });
      if (current.done) return;
      onCaptureStarted();
      current.timers.push(setTimeout(() => release(true), micTestMs));
    } catch (error) {
      if (run.current === current) fail(error);
    }
  };

  const play = async () => {
    if (!recording) return;
    stopPlayback();
    try {
      const ctx = new AudioContext();
      playback.current = ctx;
      setPlaying(true);
      await ctx.resume();
      const buffer = ctx.createBuffer(1, recording.samples.length, recording.sampleRate);
      buffer.copyToChannel(recording.samples, 0);
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(ctx.destination);
      source.onended = () => {
        if (playback.current === ctx) stopPlayback();
      };
      source.start();
    } catch (error) {
      errorToast("settings.micTestField.couldNotPlayMicrophoneTest", error);
      stopPlayback();
    }
  };

  // Leaving the screen ends a recording without keeping it and stops a playback.
  const releaseRef = useRef(release);
  releaseRef.current = release;
  useEffect(
    () => () => {
      releaseRef.current(false);
      playback.current?.close().catch(() => undefined);
    },
    [],
  );

  return (
    <SettingRow
      label={translate("settings.micTestField.microphoneTest")}
      description={
        recordingNow ? translatePlural("settings.microphone.recording", seconds) : translate("settings.microphone.testDescription")
      }
    >
      <Button variant="outline" disabled={disabled} onClick={() => (recordingNow ? release(true) : void start())}>
        {recordingNow ? translate("settings.microphone.stopTest") : translate("settings.microphone.startTest")}
      </Button>
      <Button variant="outline" disabled={!recording || recordingNow || playing || disabled} onClick={() => void play()}>
        {translate("common.actions.play")}
      </Button>
    </SettingRow>
  );
}
