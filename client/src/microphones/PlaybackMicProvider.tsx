// Everything the singing screen knows about microphones: four player slots, each with its
// capture, pitch tracker and scorer; the device list; the user's switches.
import { useEffect, useMemo, useRef, useState } from "react";
import { translate } from "@/i18n/core";
import type { PlaybackMicActions, PlaybackMicPlayer, PlaybackMicProviderProps, PlaybackMicState } from "@/records/playbackMic";
import { usePersistConfig } from "@/queries/config";
import type { AppConfig, PlaybackPlayer, PlayerColor } from "@/records/types";
import { toast } from "@/ui/toast";
import { useMicCapture, useMicDevices, useMicPitch, usePitchScoring, type MicDevice, type ScoringSource } from "./hooks";
import { activeMicTransport, type MicTransport } from "./micTransport";
import { clampLatency, defaultLatencySec, type PitchSnapshot } from "./scoring";

const slotColors: PlayerColor[] = ["rose", "fuchsia", "amber", "emerald"];

export interface Slot {
  present: boolean;
  id: string;
  profile: string | null;
  microphoneId: string | null;
  color: PlayerColor;
}

/** Always four slots: the solo singer or the session's players, the rest absent. */
export function playerSlots(players: readonly PlaybackPlayer[], selectedMicId: string | null): Slot[] {
  return [0, 1, 2, 3].map((i) => {
    if (players.length === 0 && i === 0) return { present: true, id: "solo", profile: null, microphoneId: selectedMicId, color: "rose" };
    const p = players[i];
    if (players.length > 0 && p) return { present: true, id: p.id, profile: p.profile ?? null, microphoneId: p.microphoneId, color: p.color };
    return { present: false, id: `inactive-${i + 1}`, profile: null, microphoneId: null, color: slotColors[i % 4]! };
  });
}

/** Capture, tracking and monitoring of every present slot while the song plays. */
export function enableRules(multiplayer: boolean, playing: boolean, micOn: boolean, monitorOn: boolean) {
  return multiplayer
    ? { capture: playing || monitorOn, pitch: playing, monitor: playing && monitorOn }
    : { capture: (playing && micOn) || monitorOn, pitch: playing && micOn, monitor: playing && monitorOn };
}

export function micNameOf(microphoneId: string | null, devices: readonly MicDevice[]): string {
  return devices.find((d) => d.deviceId === microphoneId)?.label ?? microphoneId ?? translate("settings.microphone.default");
}

interface SlotEntry {
  micCaptureActive: boolean;
  micPitchActive: boolean;
  micReady: boolean;
  pitchScore: number | null;
  rawScore: number;
  series: PitchSnapshot;
  error: string | null;
}

function usePlayerSlot({
  slot,
  captureEnabled,
  pitchEnabled,
  emitAudio,
  source,
  latencySec,
  transport,
}: {
  slot: Slot;
  captureEnabled: boolean;
  pitchEnabled: boolean;
  emitAudio: boolean;
  source: ScoringSource;
  latencySec: number;
  transport: MicTransport;
}): SlotEntry {
  const capture = useMicCapture({ captureId: slot.id, deviceId: slot.microphoneId, enabled: captureEnabled && slot.present, options: { emit_audio: emitAudio } }, transport);
  const tracker = useMicPitch(slot.id, pitchEnabled && slot.present, transport);
  const slotSource = useMemo(() => ({ ...source, isReady: source.isReady && slot.present }), [source, slot.present]);
  const { series, score } = usePitchScoring(slotSource, tracker.latestPitch, latencySec);
  const micReady = capture.active && tracker.active;
  return { micCaptureActive: capture.active, micPitchActive: tracker.active, micReady, pitchScore: micReady ? score : null, rawScore: score, series, error: capture.error };
}

export function PlaybackMicProvider({
  config,
  players,
  children,
  clock,
  transport = activeMicTransport(),
}: PlaybackMicProviderProps & { transport?: MicTransport }) {
  const persist = usePersistConfig(config as AppConfig | undefined);
  const multiplayer = players.length > 0;
  const [micOn, setMicOn] = useState(config?.mic_active !== false);
  const [monitorOn, setMonitorOn] = useState(config?.mic_monitoring === true);
  const [selected, setSelected] = useState<string | null>(typeof config?.preferred_mic === "string" ? config.preferred_mic : null);
  const latency = clampLatency(typeof config?.mic_latency_compensation_sec === "number" ? config.mic_latency_compensation_sec : defaultLatencySec);
  const combine = multiplayer ? config?.multiplayer_combine_multi_channel !== false : config?.combine_multi_channel !== false;
  const devices = useMicDevices(transport, true, combine).data ?? [];

  const playing = clock.isReady && clock.isPlaying && !clock.paused;
  const rules = enableRules(multiplayer, playing, micOn, monitorOn);
  const { isReady, duration, subscribe, getScoringBuffer } = clock;
  const source = useMemo<ScoringSource>(
    () => ({
      isReady,
      duration,
      getReferenceBuffer: () => {
        const buffer = getScoringBuffer();
        return buffer && typeof (buffer as AudioBuffer).getChannelData === "function" ? (buffer as AudioBuffer) : null;
      },
      subscribe: (listener) => subscribe((t) => listener(t)),
    }),
    [isReady, duration, getScoringBuffer, subscribe],
  );
  const slots = useMemo(() => playerSlots(players, selected), [players, selected]);
  const common = { captureEnabled: rules.capture, pitchEnabled: rules.pitch, emitAudio: rules.monitor, source, latencySec: latency, transport };
  const entries = [
    usePlayerSlot({ slot: slots[0]!, ...common }),
    usePlayerSlot({ slot: slots[1]!, ...common }),
    usePlayerSlot({ slot: slots[2]!, ...common }),
    usePlayerSlot({ slot: slots[3]!, ...common }),
  ];

  const playerEntries: (PlaybackMicPlayer & SlotEntry)[] = slots.flatMap((slot, i) =>
    slot.present
      ? [
          {
            id: slot.id,
            profile: slot.profile,
            microphoneId: slot.microphoneId ?? "",
            color: slot.color,
            micName: micNameOf(slot.microphoneId, devices),
            ...entries[i]!,
          },
        ]
      : [],
  );

  // One toast per failure episode and player.
  const reported = useRef(new Set<string>());
  const errorsKey = playerEntries.map((p) => `${p.id}:${p.error ?? ""}`).join("|");
  useEffect(() => {
    playerEntries.forEach((p, position) => {
      if (p.error === null) {
        reported.current.delete(p.id);
        return;
      }
      if (reported.current.has(p.id)) return;
      reported.current.add(p.id);
      const who = multiplayer ? translate("playback.players.playerNumber", { number: position + 1 }) : translate("settings.microphone.label");
      toast.error(translate("playback.playbackMicContext.message", { value1: who, value2: p.error }));
    });
    // errorsKey stands for the entries' errors.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [errorsKey, multiplayer]);

  const first = playerEntries[0];
  const value: PlaybackMicState = {
    multiplayer,
    players: playerEntries,
    devices: devices.map((d) => ({ deviceId: d.deviceId, label: d.label })),
    micUserEnabled: multiplayer ? true : micOn,
    micMonitorUserEnabled: monitorOn,
    selectedMicId: first?.microphoneId === "" ? null : (first?.microphoneId ?? null),
    micName: first?.micName ?? translate("settings.microphone.default"),
    pitchScore: first?.pitchScore ?? null,
    rawScore: first?.rawScore ?? 0,
    series: first?.series ?? null,
  };

  const latest = useRef({ multiplayer, micOn, monitorOn, selected, devices, persist });
  latest.current = { multiplayer, micOn, monitorOn, selected, devices, persist };
  const micActions = useMemo<PlaybackMicActions>(() => {
    const selectMic = (deviceId: string) => {
      const c = latest.current;
      if (c.multiplayer || !c.devices.some((d) => d.deviceId === deviceId)) return;
      setSelected(deviceId);
      c.persist({ preferred_mic: deviceId });
    };
    return {
      toggleMic: () => {
        const c = latest.current;
        if (c.multiplayer) return;
        const next = !c.micOn;
        setMicOn(next);
        if (!next && c.monitorOn) {
          setMonitorOn(false);
          c.persist({ mic_active: false, mic_monitoring: false });
        } else {
          c.persist({ mic_active: next });
        }
      },
      toggleMonitoring: () => {
        const c = latest.current;
        const next = !c.monitorOn;
        setMonitorOn(next);
        if (!c.multiplayer && next && !c.micOn) {
          setMicOn(true);
          c.persist({ mic_monitoring: true, mic_active: true });
        } else {
          c.persist({ mic_monitoring: next });
        }
      },
      nextMic: () => {
        const c = latest.current;
        if (c.multiplayer || c.devices.length < 2) return;
        const at = c.devices.findIndex((d) => d.deviceId === c.selected);
        selectMic(c.devices[at < 0 ? 0 : (at + 1) % c.devices.length]!.deviceId);
      },
      selectMic,
    };
  }, []);

  return children(value, micActions);
}

