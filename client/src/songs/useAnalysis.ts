import { useQueryClient, type InfiniteData, type QueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { toast } from "sonner";
import { translate, translatePlural, type TextKey } from "@/i18n/core";
import { bulkFilter } from "@/queries/libraryFilters";
import { setShouldRunSetup } from "@/queries/setupGate";
import type { CommandName } from "@/transport/commandMap";
import { callCommand } from "@/transport/transport";
import type { SongsStore, SongTarget } from "@/records/types";
import { errorToast } from "@/ui/toast";
import { resetSongAnalysis } from "@/records/songCapabilities";

type AnalysisCommand =
  | "enqueue"
  | "cancel_analysis"
  | "delete_song_cache"
  | "realign"
  | "reanalyze_transcript"
  | "reanalyze_full"
  | "reanalyze_force_transcribe"
  | "refresh_metadata";

const queueRefresh = ["analysis-queue"];
const fullRefresh = ["menu", "songs", "songs-meta", "analysis-queue"];

type Mode = { kind: "queued" | "immediate"; actionKey: TextKey } | null;

/** Puts a fresh song into every loaded page of every cached list. */
export function replaceSongInPages(client: QueryClient, hash: string): void {
  client.setQueriesData<InfiniteData<SongsStore>>({ queryKey: ["songs"] }, (data) => {
    if (!data?.pages) return data;
    return {
      ...data,
      pages: data.pages.map((page) => ({
        ...page,
        processed: page.processed.map((song) => (song.file_hash === hash ? resetSongAnalysis(song) : song)),
      })),
    };
  });
}

/** A failed analysis action; without the analysis tools it says so and offers the setup. */
export async function analysisErrorToast(error: unknown): Promise<void> {
  const ready = await callCommand("is_ready").catch(() => true);
  if (ready === false) {
    toast.error(translate("setup.toolchainMissing"), { action: { label: translate("setup.runSetup"), onClick: () => setShouldRunSetup(true) } });
    return;
  }
  errorToast("library.useAnalysis.errorWhileRunningAnAnalysisAction", error);
}

async function run(
  client: QueryClient,
  command: AnalysisCommand,
  target: SongTarget,
  refresh: readonly string[],
  mode: Mode,
  language?: string,
): Promise<number | undefined> {
  let count: number | undefined;
  try {
    const args = language !== undefined ? { target, language } : { target };
    count = (await callCommand(command as CommandName, args as never)) as number;
    if (command === "delete_song_cache" && target.kind === "hashes") for (const hash of target.hashes) replaceSongInPages(client, hash);
  } catch (error) {
    void analysisErrorToast(error);
  }
  for (const key of refresh) void client.invalidateQueries({ queryKey: [key] });
  if (mode && count !== undefined) {
    const action = translate(mode.actionKey);
    if (count > 0) {
      const prefix = mode.kind === "queued" ? "library.analysis.queued" : "library.analysis.completed";
      toast.success(translatePlural(prefix, count, { action }));
    } else toast.info(translate("library.analysis.noneEligible", { action }));
  }
  return count;
}

export function useAnalysis() {
  const client = useQueryClient();
  return useMemo(() => {
    const one = (hash: string): SongTarget => ({ kind: "hashes", hashes: [hash] });
    const all = (): SongTarget => ({ kind: "filter", filters: bulkFilter() });
    const queued = (actionKey: TextKey): Mode => ({ kind: "queued", actionKey });
    const immediate = (actionKey: TextKey): Mode => ({ kind: "immediate", actionKey });
    return {
      enqueueOne: (hash: string) => run(client, "enqueue", one(hash), queueRefresh, null),
      enqueueAll: () => run(client, "enqueue", all(), queueRefresh, null),
      cancelAnalysisOne: (hash: string) => run(client, "cancel_analysis", one(hash), fullRefresh, null),
      cancelAnalysisAll: () => run(client, "cancel_analysis", all(), fullRefresh, immediate("library.analysis.actions.cancelled")),
      deleteSongCache: (hash: string) => run(client, "delete_song_cache", one(hash), fullRefresh, null),
      deleteSongCacheAll: () => run(client, "delete_song_cache", all(), fullRefresh, immediate("library.analysis.actions.cacheDeleted")),
      realign: (hash: string, language?: string) => run(client, "realign", one(hash), fullRefresh, null, language),
      realignAll: () => run(client, "realign", all(), fullRefresh, queued("library.analysis.actions.realigning")),
      reanalyzeTranscript: (hash: string, language?: string) => run(client, "reanalyze_transcript", one(hash), fullRefresh, null, language),
      reanalyzeAllTranscript: () => run(client, "reanalyze_transcript", all(), fullRefresh, queued("library.analysis.actions.refetchingLyrics")),
      reanalyzeFull: (hash: string) => run(client, "reanalyze_full", one(hash), fullRefresh, null),
      reanalyzeAllFull: () => run(client, "reanalyze_full", all(), fullRefresh, queued("library.analysis.actions.fullReanalysis")),
      reanalyzeForceTranscribe: (hash: string) => run(client, "reanalyze_force_transcribe", one(hash), fullRefresh, null),
      reanalyzeAllForceTranscribe: () =>
        run(client, "reanalyze_force_transcribe", all(), fullRefresh, queued("library.analysis.actions.forceTranscribing")),
      refreshMetadata: async (hash: string) => {
        const count = await run(client, "refresh_metadata", one(hash), fullRefresh, null);
        return count === undefined ? undefined : count > 0;
      },
      refreshMetadataAll: () => run(client, "refresh_metadata", all(), fullRefresh, immediate("library.analysis.actions.metadataRefreshed")),
    };
  }, [client]);
}

/** A per-song action with its information toast; a failed action shows only the error toast. */
export async function runSongAction(
  action: () => Promise<unknown>,
  successKey: TextKey,
  title: string,
  nothingKey?: TextKey,
): Promise<void> {
  const result = await action();
  if (result === undefined) return;
  if (result === false && nothingKey) toast.info(translate(nothingKey, { title }));
  else toast.info(translate(successKey, { title }));
}
