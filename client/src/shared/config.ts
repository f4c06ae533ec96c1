import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { configQuery } from "@/queries/resources";
import { errorToast } from "@/ui/toast";
import { callCommand } from "@/transport/transport";
import type { AppConfig } from "@/transport/types";

export function useConfigQuery(enabled = true) {
  return useQuery({ ...configQuery(), enabled });
}

/** Saves the patch laid over the whole current configuration; unknown fields go back unchanged. */
export async function applyConfigPatch(client: QueryClient, patch: Partial<AppConfig>): Promise<AppConfig> {
  const key = configQuery().queryKey;
  const current = client.getQueryData<AppConfig>(key) ?? (await callCommand("load_config"));
  const saved = await callCommand("save_config", { config: { ...current, ...patch } });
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
