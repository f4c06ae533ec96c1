import { useEffect } from "react";
import { createStore, useStore } from "@/ui/store";
import { callCommand } from "@/transport/transport";

/** Whether the first-run setup is due; every user of the gate asks is_ready when it mounts. */
export const setupGateStore = createStore(false);
// Set when the user went on to the library without the analysis tools: for the rest of this
// page's life the dialog opens only when asked for (the menu, an analysis action's offer).
let postponed = false;

export function setShouldRunSetup(value: boolean): void {
  if (value) postponed = false;
  setupGateStore.set(value);
}

/** Closes the setup and keeps it closed until it is asked for. */
export function postponeSetup(): void {
  postponed = true;
  setShouldRunSetup(false);
}

export function useSetupGate(): { shouldRunSetup: boolean; setShouldRunSetup: (value: boolean) => void } {
  const shouldRunSetup = useStore(setupGateStore);
  useEffect(() => {
    let live = true;
    callCommand("is_ready")
      .then((ready) => {
        if (live) setShouldRunSetup(ready !== true && !postponed);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return { shouldRunSetup, setShouldRunSetup };
}
