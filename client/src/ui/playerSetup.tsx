// The multiplayer set-up dialog, opened from wherever a lineup is chosen. The app shell hands the
// dialog (the microphone work's) to the provider; outside one, the multiplayer buttons stay
// disabled rather than open nothing.
import { createContext, useContext, useMemo, useRef, useState, type ComponentType, type ReactNode } from "react";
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

/** What the provider hands the dialog it draws. */
export interface PlayerSetupDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onStart: StartWithPlayers;
  queuePlayback: boolean;
  submitLabel: string | undefined;
  remote: boolean;
}

const PlayerSetupContext = createContext<PlayerSetupHost | null>(null);

/** Mounted once per page: answers the multiplayer buttons below it with `Dialog`. */
export function PlayerSetupProvider({ Dialog, children }: { Dialog: ComponentType<PlayerSetupDialogProps>; children: ReactNode }) {
  const [request, setRequest] = useState<{ onStart: StartWithPlayers; options: PlayerSetupOptions } | null>(null);
  const started = useRef(false);
  const host = useMemo<PlayerSetupHost>(
    () => ({
      open: (onStart, options = {}) => {
        started.current = false;
        setRequest({ onStart, options });
      },
    }),
    [],
  );
  return (
    <PlayerSetupContext.Provider value={host}>
      {children}
      <Dialog
        open={request !== null}
        onOpenChange={(open) => {
          if (open) return;
          if (!started.current) request?.options.onClose?.();
          setRequest(null);
        }}
        onStart={(players) => {
          started.current = true;
          request?.onStart(players);
        }}
        queuePlayback={request?.options.queuePlayback ?? false}
        submitLabel={request?.options.submitLabel}
        remote={request?.options.remote ?? false}
      />
    </PlayerSetupContext.Provider>
  );
}

/** The dialog's opener, or null where no provider draws one. */
export const usePlayerSetup = () => useContext(PlayerSetupContext);
