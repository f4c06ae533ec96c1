// One queryOptions factory per server resource; hooks and cache writes share them.
import { infiniteQueryOptions, queryOptions } from "@tanstack/react-query";
import { injectedConfig, injectedSongsMeta } from "@/transport/host";
import { callCommand } from "@/transport/transport";
import { z } from "zod";
import { isDesktopHost } from "@/transport/host";
import { parseQueue } from "@/records/playback";
import type { HealthAnswer, LibraryMenuFilters, RemoteControlInfo, SongSort, SongsStore } from "@/records/types";

export const pollIntervals = { songsMeta: 2500, analysisQueue: 2500, cacheStats: 5000 } as const;
export const songsPageSize = 25;

export const configQuery = () =>
  queryOptions({
    queryKey: ["config"],
    queryFn: () => callCommand("load_config"),
    initialData: injectedConfig,
  });

export const songsMetaQuery = () =>
  queryOptions({
    queryKey: ["songs-meta"],
    queryFn: () => callCommand("load_songs_meta"),
    initialData: injectedSongsMeta,
    refetchInterval: pollIntervals.songsMeta,
  });

export const analysisQueueQuery = () =>
  queryOptions({
    queryKey: ["analysis-queue"],
    queryFn: () => callCommand("load_analysis_queue"),
    refetchInterval: pollIntervals.analysisQueue,
  });

export const menuQuery = () =>
  queryOptions({ queryKey: ["menu"], queryFn: () => callCommand("load_library_menu_items") });

export const cacheStatsQuery = () =>
  queryOptions({
    queryKey: ["cache-stats"],
    queryFn: () => callCommand("calculate_cache_stats"),
    refetchInterval: pollIntervals.cacheStats,
  });

export const profilesQuery = () => queryOptions({ queryKey: ["profiles"], queryFn: () => callCommand("load_profiles") });

export type ServerKind = "jellyfin" | "navidrome" | "plex";
const pingCommand = { jellyfin: "jellyfin_ping", navidrome: "navidrome_ping", plex: "plex_ping" } as const;

export const healthQuery = (kind: ServerKind, enabled: boolean) =>
  queryOptions({
    queryKey: [`${kind}-health`],
    queryFn: () => callCommand(pingCommand[kind]) as Promise<HealthAnswer>,
    enabled,
    staleTime: 5000,
    refetchOnWindowFocus: true,
    refetchInterval: (query) => (query.state.data?.reachable === false ? 10000 : 30000),
  });

export const playbackQueueQuery = () =>
  queryOptions({
    queryKey: ["playback-queue"],
    queryFn: async () => parseQueue(await callCommand("load_playback_queue")),
  });

export const leaderboardSongsQuery = (sortedHashes: string[], enabled: boolean) =>
  queryOptions({
    queryKey: ["leaderboard-songs", sortedHashes],
    queryFn: () => callCommand("load_songs_by_hashes", { fileHashes: sortedHashes }),
    enabled,
  });

export interface SongsListKey {
  search: string;
  filters: LibraryMenuFilters;
  sort: SongSort[] | null;
}

export const songsQuery = ({ search, filters, sort }: SongsListKey) =>
  infiniteQueryOptions({
    queryKey: [
      "songs",
      search,
      filters.artist,
      filters.album,
      filters.playlist,
      filters.folder,
      filters.query,
      filters.status,
      filters.transcript_source,
      sort,
    ],
    initialPageParam: 0,
    queryFn: ({ pageParam }) =>
      callCommand("load_songs", {
        params: {
          search: search === "" ? null : search,
          filters: { ...filters, search: null },
          sort: sort && sort.length > 0 ? sort : null,
          skip: pageParam,
          take: songsPageSize,
        },
      }),
    getNextPageParam: (lastPage: SongsStore, pages: SongsStore[]) => nextSongsSkip(pages, lastPage),
  });

/** The skip of the next page, or undefined when every matching song is loaded. */
export function nextSongsSkip(pages: readonly SongsStore[], lastPage: SongsStore): number | undefined {
  const loaded = pages.reduce((sum, page) => sum + page.processed.length, 0);
  return loaded < lastPage.processed_count ? loaded : undefined;
}

// Built on first use, not as the page's script is first run.
const remoteSchema = z.lazy(() => z.object({ url: z.string().nullable(), qrSvg: z.string().nullable() }));

/** The pairing link and QR code: the shell's answer on the desktop, the server's in a browser. */
export const remoteControlQuery = () =>
  queryOptions({
    queryKey: ["remote-control"],
    retry: false,
    queryFn: async (): Promise<RemoteControlInfo> => {
      if (isDesktopHost) return remoteSchema.parse(await callCommand("remote_control_info"));
      const response = await fetch("/api/remote");
      if (!response.ok) throw new Error(`remote info failed with HTTP ${response.status}`);
      return remoteSchema.parse(await response.json());
    },
  });

export const remoteLanguageQuery = () =>
  queryOptions({
    queryKey: ["remote-language"],
    queryFn: async () => z.string().nullable().parse(await callCommand("load_interface_language")),
    retry: false,
  });
