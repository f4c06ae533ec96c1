import { queryOptions, useQuery } from "@tanstack/react-query";
import { translate } from "@/i18n/core";
import { desktopBridge } from "@/transport/bridge";
import { updateChannel, type UpdateChannel } from "@/transport/host";

export const currentVersion = "1.4.1";

export interface UpdateOffer {
  available: true;
  currentVersion: string;
  version: string;
  date: string;
  body: string;
  rawJson: unknown;
}

export type UpdateStatus =
  | { kind: "unsupported"; channel: Exclude<UpdateChannel, "auto"> }
  | { kind: "checking" }
  | { kind: "error"; error: Error; isOffline: boolean }
  | { kind: "up-to-date" }
  | { kind: "available"; offer: UpdateOffer };

export const updaterQuery = () =>
  queryOptions({
    queryKey: ["updater"],
    queryFn: async () => ((await desktopBridge().host("updater.check", { timeoutMs: 30000 })) as UpdateOffer | null) ?? null,
    enabled: updateChannel === "auto",
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    refetchOnWindowFocus: false,
    refetchOnMount: false,
    refetchOnReconnect: false,
  });

const offlineWords = ["network", "failed to fetch", "dns", "getaddrinfo", "connect", "timed out"];

export function isOfflineError(error: Error, online = typeof navigator === "undefined" ? true : navigator.onLine): boolean {
  if (!online) return true;
  const message = error.message.toLowerCase();
  return offlineWords.some((word) => message.includes(word));
}

export function updateStatusOf(
  channel: UpdateChannel,
  query: { isFetching: boolean; isPending: boolean; error: unknown; data: UpdateOffer | null | undefined },
): UpdateStatus {
  if (channel !== "auto") return { kind: "unsupported", channel };
  if (query.isFetching || (query.isPending && !query.error)) return { kind: "checking" };
  if (query.error) {
    const error = query.error instanceof Error ? query.error : new Error(translate("common.errors.unknown"));
    return { kind: "error", error, isOffline: isOfflineError(error) };
  }
  if (query.data) return { kind: "available", offer: query.data };
  return { kind: "up-to-date" };
}

export function useUpdateStatus() {
  const query = useQuery(updaterQuery());
  return { status: updateStatusOf(updateChannel, query), recheck: () => void query.refetch() };
}
