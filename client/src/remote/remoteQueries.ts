// The phone's live records: loaded once, then replaced by every event that carries them.
import { queryOptions, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import type { z } from "zod";
import { optionsSchema, progressSchema, statusSchema } from "@/records/playback";
import { callCommand, listenUntilStopped } from "@/transport/transport";
import type { CommandName } from "@/transport/commandMap";

function liveQuery<S extends z.ZodTypeAny>(key: string, command: CommandName, schema: S) {
  return queryOptions({ queryKey: [key], queryFn: async (): Promise<z.infer<S>> => schema.parse(await callCommand(command)) });
}

function useLive<S extends z.ZodTypeAny>(key: string, command: CommandName, event: string, schema: S) {
  const client = useQueryClient();
  useEffect(
    () =>
      listenUntilStopped(event, ({ payload }) => {
        // A payload that does not fit fails this handler instead of being shown.
        client.setQueryData<z.infer<S>>([key], schema.parse(payload) as z.infer<S>);
      }),
    [client, event, key, schema],
  );
  return useQuery(liveQuery(key, command, schema));
}

export const useLiveStatus = () => useLive("playback-status", "load_playback_status", "playback-status-changed", statusSchema);
export const useLiveProgress = () => useLive("playback-progress", "load_playback_progress", "playback-progress-changed", progressSchema);
export const useLiveOptions = () => useLive("playback-options", "load_playback_options", "playback-options-changed", optionsSchema);
