import { useIsMutating, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { toast } from "sonner";
import { z } from "zod";
import { translate, translatePlural } from "@/i18n/core";
import { refreshLibraryQueries, resetLibraryFilters } from "./libraryFilters";
import { configQuery, healthQuery, type ServerKind } from "./resources";
import { useConfigQuery } from "./config";
import { serverFlags } from "@/transport/host";
import { chooseFolder } from "@/transport/hostHelpers";
import { callCommand, errorMessage, listenUntilStopped } from "@/transport/transport";
import { errorToast } from "@/ui/toast";

export function useSelectFolderSource() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["select-folder"],
    mutationFn: async () => {
      const source = client.getQueryData(configQuery().queryKey)?.library_source;
      const path = await chooseFolder({ title: translate("sources.buttons.selectFolder"), folder: source?.kind === "folder" ? source.path : null });
      if (!path) return null;
      const config = await callCommand("set_library_source", { source: { kind: "folder", path } });
      client.setQueryData(configQuery().queryKey, config);
      resetLibraryFilters();
      await refreshLibraryQueries(client);
      return config;
    },
    onError: (error) => errorToast("sources.useSourceMutations.failedToSelectFolder", error),
  });
}

// Built on first use, not as the page's script is first run.
const reconcileSchema = z.lazy(() =>
  z.object({
    matched: z.number().int().min(0),
    updated: z.number().int().min(0),
    skipped: z.number().int().min(0),
  }),
);

export function useRescanLibrary() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: ["rescan"],
    mutationFn: async () => {
      try {
        await callCommand("trigger_scan");
      } catch (error) {
        errorToast("sources.useSourceMutations.rescanFailed", error);
        return;
      }
      let result: z.infer<typeof reconcileSchema> | undefined;
      try {
        result = reconcileSchema.parse(await callCommand("reconcile_cache"));
      } catch (error) {
        toast.warning(
          translate("sources.useSourceMutations.rescanStartedButTheCacheMessage", {
            value1: errorMessage(error) ?? translate("common.errors.unknown"),
          }),
        );
      }
      await refreshLibraryQueries(client);
      if (!result) return;
      const songs = (n: number) => translatePlural("sources.reconcile.songCount", n);
      if (result.updated > 0) {
        const detail = result.skipped > 0 ? translate("sources.reconcile.incompleteDetail", { songs: songs(result.skipped) }) : "";
        toast.success(translate("sources.reconcile.markedReady", { songs: songs(result.updated), detail }));
      } else if (result.skipped > 0) {
        toast.warning(translate("sources.reconcile.noneReady", { songs: songs(result.skipped) }));
      }
    },
  });
}

/**
 * A library scan that fails, in the background after its command answered, says so with its
 * reason ("scan-error"); the library's progress would otherwise just stop.
 */
export function useScanFailureToasts(): void {
  useEffect(() => listenUntilStopped<unknown>("scan-error", ({ payload }) => errorToast("sources.useSourceMutations.scanFailed", payload)), []);
}

export function useLibrarySource() {
  const config = useConfigQuery().data;
  const source = config?.library_source ?? null;
  const kind = source?.kind ?? null;
  const configured = source !== null && source !== undefined;
  const health = {
    plex: useQuery(healthQuery("plex", kind === "plex")).data,
    jellyfin: useQuery(healthQuery("jellyfin", kind === "jellyfin")).data,
    navidrome: useQuery(healthQuery("navidrome", kind === "navidrome")).data,
  } satisfies Record<ServerKind, unknown>;
  const selectFolder = useSelectFolderSource();
  const rescan = useRescanLibrary();
  // In flight anywhere on the page, not only from this component's buttons.
  const selecting = useIsMutating({ mutationKey: ["select-folder"] }) > 0;
  const rescanning = useIsMutating({ mutationKey: ["rescan"] }) > 0;
  const busy = selecting || rescanning;
  const serverDown = kind !== null && kind !== "folder" && health[kind as ServerKind]?.reachable === false;
  return {
    config,
    source,
    kind,
    configured,
    libraryPinned: serverFlags().libraryPinned,
    health,
    selectFolder,
    rescan,
    busy,
    rescanDisabled: !configured || rescanning || serverDown,
  };
}
