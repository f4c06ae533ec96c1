// The desktop's menu answers the phones: it publishes this computer's microphones (which the app
// shell passes in) for their players dialog, and plays the queue when a phone asks for it.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { translate } from "@/i18n/core";
import { configQuery } from "@/queries/resources";
import { callCommand, listenUntilStopped } from "@/transport/transport";
import { toast } from "@/ui/toast";
import { assignHostMicrophones, readQueueRequest, validLineup, type LocalInputDevice } from "@/records/lineup";
import { usePlayNext, useQueueEvents } from "@/queries/playbackQueue";

export function useHostQueueRequests(devices: readonly LocalInputDevice[]): void {
  const config = useQuery(configQuery()).data;
  const { playNext } = usePlayNext();
  // The phones change the queue while the menu is shown (its badge counts it); play next takes
  // the front entry from this cache, so it must follow their changes.
  useQueueEvents();
  const latest = useRef({ devices, config, playNext });
  latest.current = { devices, config, playNext };

  useEffect(() => {
    callCommand("set_remote_microphones", { microphones: devices.map((d) => ({ deviceId: d.deviceId, label: d.label })) }).catch(() => undefined);
  }, [devices]);

  useEffect(
    () =>
      listenUntilStopped("playback-queue-play-requested", ({ payload }) => {
      const { devices: local, config: settings, playNext: play } = latest.current;
      const { players, failure } = readQueueRequest(payload);
      if (players === null) {
        toast.error(translate("playback.players.invalidQueueRequest"), failure ? { description: failure } : undefined);
        return;
      }
      if (players.length === 0) {
        void play([]);
        return;
      }
      const remembered = validLineup(settings?.multiplayer_players) ?? [];
      const lineup = assignHostMicrophones(players, remembered, local.map((d) => d.deviceId));
      if (lineup === null) toast.error(translate("playback.players.minimumMicrophonesError"));
      else void play(lineup);
      }),
    [],
  );
}
