import { useEffect } from "react";
import { createStore, useStore } from "@/ui/store";
import { callCommand } from "@/transport/transport";

/** Whether the first-run setup is due; every user of the gate asks is_ready when it mounts. */
export const setupGateStore = createStore(false);
export const setShouldRunSetup = (value: boolean) => setupGateStore.set(value);

export function useSetupGate(): { shouldRunSetup: boolean; setShouldRunSetup: (value: boolean) => void } {
  const shouldRunSetup = useStore(setupGateStore);
  useEffect(() => {
    let live = true;
    callCommand("is_ready")
      .then((ready) => {
        if (live) setShouldRunSetup(ready !== true);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return { shouldRunSetup, setShouldRunSetup };
}
