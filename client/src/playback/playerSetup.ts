// The multiplayer set-up dialog comes with the microphone work and registers here when mounted;
// until then the multiplayer buttons stay disabled rather than open nothing.
import { createStore, useStore } from "@/shared/store";
import type { PlaybackPlayer } from "@/transport/types";

export type StartWithPlayers = (players: PlaybackPlayer[]) => void;
export interface PlayerSetupOptions {
  /** The lineup is for the queue (the description says it stays for every queued song). */
  queuePlayback?: boolean;
  /** The start button's text when the caller names it. */
  submitLabel?: string;
  /** The phone's form: the desktop's microphones, no settings read or saved. */
  remote?: boolean;
  /** Called when the dialog closes without a start. */
  onClose?: () => void;
}
export interface PlayerSetupHost {
  open(onStart: StartWithPlayers, options?: PlayerSetupOptions): void;
}

export const playerSetupHost = createStore<PlayerSetupHost | null>(null);
export const usePlayerSetup = () => useStore(playerSetupHost);
