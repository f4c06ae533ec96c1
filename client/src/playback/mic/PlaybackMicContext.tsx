// The player screen's microphones, pitch and scores. The capture, pitch detection and scoring
// provider plugs in here: it publishes these two values through the same contexts. Until it does,
// `PlaybackMicSlotProvider` publishes the session's players with no capture and no score, so the
// HUD, the results and the mirroring already read the shapes they will read then.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import type { AppConfig, PlaybackPlayer, PlayerColor } from "@/transport/types";

export interface PlaybackMicPlayer {
  id: string;
  profile: string | null;
  microphoneId: string;
  color: PlayerColor;
  micName: string;
  /** 0..1000, null while the player's microphone is not ready. */
  pitchScore: number | null;
  rawScore: number;
  series: unknown;
  micReady: boolean;
}

export interface MicDevice {
  deviceId: string;
  label: string;
}

export interface PlaybackMicState {
  multiplayer: boolean;
  players: PlaybackMicPlayer[];
  devices: MicDevice[];
  micUserEnabled: boolean;
  micMonitorUserEnabled: boolean;
  selectedMicId: string | null;
  micName: string;
  pitchScore: number | null;
  rawScore: number;
  series: unknown;
}

export interface PlaybackMicActions {
  toggleMic(): void;
  nextMic(): void;
  toggleMonitoring(): void;
  selectMic(deviceId: string): void;
}

export const PlaybackMicStateContext = createContext<PlaybackMicState | null>(null);
export const PlaybackMicActionsContext = createContext<PlaybackMicActions | null>(null);

export function usePlaybackMicState(): PlaybackMicState {
  const value = useContext(PlaybackMicStateContext);
  if (!value) throw new Error("usePlaybackMicState must be used within a PlaybackMicProvider");
  return value;
}

export function usePlaybackMicActions(): PlaybackMicActions {
  const value = useContext(PlaybackMicActionsContext);
  if (!value) throw new Error("usePlaybackMicActions must be used within a PlaybackMicProvider");
  return value;
}

export type PlaybackMicProviderProps = { config: AppConfig | undefined; players: PlaybackPlayer[]; children: ReactNode };

const noActions: PlaybackMicActions = { toggleMic: () => undefined, nextMic: () => undefined, toggleMonitoring: () => undefined, selectMic: () => undefined };

export function PlaybackMicSlotProvider({ players, children }: PlaybackMicProviderProps) {
  const state = useMemo<PlaybackMicState>(() => {
    const slots = players.map((p) => ({ ...p, profile: p.profile ?? null, micName: "", pitchScore: null, rawScore: 0, series: null, micReady: false }));
    return {
      multiplayer: players.length > 0,
      players: slots,
      devices: [],
      micUserEnabled: players.length > 0,
      micMonitorUserEnabled: false,
      selectedMicId: null,
      micName: "",
      pitchScore: null,
      rawScore: 0,
      series: null,
    };
  }, [players]);
  return (
    <PlaybackMicActionsContext.Provider value={noActions}>
      <PlaybackMicStateContext.Provider value={state}>{children}</PlaybackMicStateContext.Provider>
    </PlaybackMicActionsContext.Provider>
  );
}
