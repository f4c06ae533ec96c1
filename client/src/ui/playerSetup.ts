// The multiplayer set-up dialog comes with the microphone work and registers here when mounted;
// until then the multiplayer buttons stay disabled rather than open nothing. The microphone work
// also keeps the list of this computer's input devices here, for the phones' lineups.
import { createStore, useStore } from "./store";
import type { PlaybackPlayer } from "@/records/types";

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

/** The input devices of this computer; the microphone module keeps it current. */
export const localInputDevices = createStore<{ deviceId: string; label: string }[]>([]);
