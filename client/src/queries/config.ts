import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { configQuery } from "./resources";
import { errorToast } from "@/ui/toast";
import { callCommand } from "@/transport/transport";
import type { AppConfig } from "@/records/types";

type SavedListener = (saved: AppConfig) => void;
const savedListeners = new Set<SavedListener>();

/** Calls the listener with every configuration this page saves, as the back end answered it. */
export function onConfigSaved(listener: SavedListener): () => void {
  savedListeners.add(listener);
  return () => savedListeners.delete(listener);
}

function announceSaved(saved: AppConfig): void {
  for (const listener of [...savedListeners]) listener(saved);
}

export function useConfigQuery(enabled = true) {
  return useQuery({ ...configQuery(), enabled });
}

/** Saves the patch laid over the whole current configuration; unknown fields go back unchanged. */
export async function applyConfigPatch(client: QueryClient, patch: Partial<AppConfig>): Promise<AppConfig> {
  const key = configQuery().queryKey;
  const current = client.getQueryData<AppConfig>(key) ?? (await callCommand("load_config"));
  const saved = await callCommand("save_config", { config: { ...current, ...patch } });
  announceSaved(saved);
  client.setQueryData(key, saved);
  void client.invalidateQueries({ queryKey: key });
  return saved;
}

export function useConfigMutation() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (patch: Partial<AppConfig>) => applyConfigPatch(client, patch),
    onError: (error) => errorToast("shared.config.useConfigMutation.errorUpdatingTheLocalConfig", error),
  });
}

/**
 * The quiet save of screens that hold the configuration they were given (the player): the patch
 * laid over the newest configuration this page knows, failures not shown. Newest rather than the
 * given one, so that two quick saves (microphone off, then monitoring off) keep each other.
 */
export function usePersistConfig(config: AppConfig | null | undefined): (patch: Partial<AppConfig>) => void {
  const client = useQueryClient();
  return useCallback(
    (patch: Partial<AppConfig>) => {
      if (!config) return;
      const key = configQuery().queryKey;
      const base = client.getQueryData<AppConfig>(key) ?? config;
      client.setQueryData(key, { ...base, ...patch });
      callCommand("save_config", { config: { ...base, ...patch } }).then(
        (saved) => {
          announceSaved(saved);
          client.setQueryData(key, saved);
        },
        () => undefined,
      );
    },
    [client, config],
  );
}
