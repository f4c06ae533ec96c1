import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { applyStoredLanguage } from "@/i18n/core";
import { remoteLanguageQuery } from "@/queries/resources";
import { addressWithoutToken } from "@/remote/remoteClock";
import { RemoteQueuePage } from "@/remote/RemoteQueuePage";
import { MultiplayerSetupDialog } from "@/microphones/MultiplayerSetupDialog";
import { PlayerSetupProvider } from "@/ui/playerSetup";

/** The pairing token leaves the address bar at once; the server's cookie carries it from here. */
function dropPairingToken(): void {
  const address = addressWithoutToken(window.location.href);
  if (address !== null) window.history.replaceState(window.history.state, "", address);
}

export function PhoneApp() {
  useState(dropPairingToken);
  const language = useQuery(remoteLanguageQuery());
  useEffect(() => {
    if (language.data !== undefined) applyStoredLanguage(language.data);
  }, [language.data]);
  return (
    <PlayerSetupProvider Dialog={MultiplayerSetupDialog}>
      <RemoteQueuePage />
    </PlayerSetupProvider>
  );
}
