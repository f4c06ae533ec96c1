// The multiplayer player setup dialog registers here when it is mounted; until then the
// multiplayer buttons stay disabled rather than open nothing.
import { createStore, useStore } from "@/shared/store";
import type { PlaybackPlayer } from "@/transport/types";

export type StartWithPlayers = (players: PlaybackPlayer[]) => void;
export interface PlayerSetupHost {
  open(onStart: StartWithPlayers): void;
}

export const playerSetupHost = createStore<PlayerSetupHost | null>(null);
export const usePlayerSetup = () => useStore(playerSetupHost);
