// The player screen's microphones, pitch and scores, published to the HUD, the results and the
// mirroring. The microphone work's provider fills them when the app shell plugs it in; until then
// `PlaybackMicStandIn` publishes the session's players with no capture and no score, so every
// reader already reads the shapes it will read then.
import { useMemo } from "react";
import type { PlaybackMicActions, PlaybackMicProviderProps, PlaybackMicState } from "@/records/playbackMic";
import { createStatePair } from "@/ui/statePair";

export const playbackMic = createStatePair<PlaybackMicState, PlaybackMicActions>("PlaybackMic");
export const usePlaybackMicState = playbackMic.useState;
export const usePlaybackMicActions = playbackMic.useActions;

const noActions: PlaybackMicActions = { toggleMic: () => undefined, nextMic: () => undefined, toggleMonitoring: () => undefined, selectMic: () => undefined };

export function PlaybackMicStandIn({ players, children }: PlaybackMicProviderProps) {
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
  return children(state, noActions);
}
