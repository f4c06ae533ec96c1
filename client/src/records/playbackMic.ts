// What the singing screen and the microphone work tell each other. The screen hands the
// microphone provider its clock and its reference audio; the provider answers the players'
// captures, pitch and scores, and the switches the user has. The app shell joins the two.
import type { ReactNode } from "react";
import type { AppConfig, PlaybackPlayer, PlayerColor, Seconds } from "./types";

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

/** The song's audio as the microphone work follows it. */
export interface PlaybackClock {
  isReady: boolean;
  isPlaying: boolean;
  paused: boolean;
  duration: Seconds;
  /** The scoring clock: the position every 33 ms of audio while it plays, and at every seek. */
  subscribe(listener: (position: Seconds) => void): () => void;
  /** The decoded reference audio the scores compare with, once loaded. */
  getScoringBuffer(): unknown;
}

/** A microphone provider: it renders its children with the state and actions it keeps. */
export interface PlaybackMicProviderProps {
  config: AppConfig | undefined;
  players: PlaybackPlayer[];
  clock: PlaybackClock;
  children: (state: PlaybackMicState, actions: PlaybackMicActions) => ReactNode;
}

/** The pitch graph drawn at the HUD's edge. */
export interface PitchGraphProps {
  mic: PlaybackMicState;
  edge: "top" | "bottom";
  scale: number;
}
