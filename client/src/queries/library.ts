import { useInfiniteQuery, useQuery, useQueryClient, type InfiniteData, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { activeBestScores } from "@/records/profiles";
import { analysisQueueQuery, menuQuery, profilesQuery, songsMetaQuery, songsQuery } from "./resources";
import { useConfigQuery } from "./config";
import type { Song, SongsMeta, SongsStore } from "@/records/types";
import { createStore } from "@/ui/store";
import { useLibraryFilters, useLibrarySearch } from "./libraryFilters";
import { queueSignature } from "@/records/songs";

/**
 * Asks for the first page of the list as soon as the stored sort is known, while the screen still
 * waits for the library counts to choose between the list and the empty library: the first page
 * then does not wait for the counts' answer. `useSongsPages` finds the page in the cache or in
 * flight.
 */
export function useSongsFirstPageAhead(enabled: boolean) {
  const client = useQueryClient();
  const search = useLibrarySearch();
  const filters = useLibraryFilters();
  const config = useConfigQuery().data;
  useEffect(() => {
    if (!enabled || !config) return;
    void client.prefetchInfiniteQuery(songsQuery({ search, filters, sort: config.song_list_sort ?? null }));
  }, [enabled, config, search, filters, client]);
}

/** The song pages of the search, filters and stored sort in force. */
export function useSongsPages() {
  const search = useLibrarySearch();
  const filters = useLibraryFilters();
  const sort = useConfigQuery().data?.song_list_sort ?? null;
  const query = useInfiniteQuery(songsQuery({ search, filters, sort }));
  const songs = useMemo<Song[]>(() => query.data?.pages.flatMap((page) => page.processed) ?? [], [query.data]);
  const firstPage = query.data?.pages[0];
  return { query, songs, firstPage, search, filters, sort };
}

/**
 * Whether the library is still being filled: while fewer songs are stored than counted, unless the
 * scan's state says it has ended, which leaves the counts as they are when it failed halfway.
 */
function libraryFilling(meta: SongsMeta): boolean {
  return meta.scanning !== false && meta.count !== meta.processed_count;
}

/**
 * The library counts, polled. While a scan is being processed every poll refreshes the list and
 * the menu; the first poll that finds it finished refreshes them once more, and so does the first
 * that finds the scan ended. A scan that starts and ends between two polls shows only as changed
 * counts, which refresh them too: otherwise the list would stay as empty as it was before the scan.
 */
export function useSongsMeta() {
  const query = useQuery(songsMetaQuery());
  const client = useQueryClient();
  const complete = useRef(true);
  const lastCounts = useRef<string | null>(null);
  const { data, dataUpdatedAt, isFetchedAfterMount } = query;
  useEffect(() => {
    if (!data) return;
    // Whether a scan runs is part of it: the counts can be whole while the scan still stores
    // them, and a menu answered then shows the library before the store's end.
    const counts = JSON.stringify([data.folder, data.count, data.processed_count, data.scanning === true]);
    const changed = lastCounts.current !== null && lastCounts.current !== counts;
    lastCounts.current = counts;
    if (!isFetchedAfterMount) return;
    const finished = !libraryFilling(data);
    if (finished && complete.current && !changed) return;
    complete.current = finished;
    void client.invalidateQueries({ queryKey: ["songs"] });
    void client.invalidateQueries({ queryKey: ["menu"] });
  }, [data, dataUpdatedAt, isFetchedAfterMount, client]);
  return query;
}

/** The analysis queue, polled; a changed queue refreshes the list, the menu and the counts. */
export function useAnalysisQueue() {
  const query = useQuery(analysisQueueQuery());
  const client = useQueryClient();
  const signature = useRef<string | null>(null);
  const { data, dataUpdatedAt } = query;
  useEffect(() => {
    if (!data) return;
    const next = queueSignature(data);
    if (signature.current !== null && signature.current !== next) {
      for (const key of ["songs", "menu", "songs-meta"]) void client.invalidateQueries({ queryKey: [key] });
    }
    signature.current = next;
  }, [data, dataUpdatedAt, client]);
  return query;
}

export function useActiveProfileBestScores(): Map<string, number> {
  const store = useQuery(profilesQuery()).data;
  return useMemo(() => activeBestScores(store), [store]);
}

/** Set once the song list has drawn its first rows; the library menu waits for it. */
export const listDrawnStore = createStore(false);

/**
 * Whether the library menu may be asked for: once the list has drawn its first page, when there
 * is no list to draw (no library, a failed or empty first page), or when no library screen counts
 * the songs.
 */
function menuMayLoad(client: QueryClient): boolean {
  if (listDrawnStore.get()) return true;
  const cache = client.getQueryCache();
  const meta = cache.find<SongsMeta>({ queryKey: ["songs-meta"], exact: true });
  if (!meta || meta.state.status === "error") return true;
  const folder = meta.state.data?.folder;
  if (meta.state.status === "success" && !(typeof folder === "string" && folder !== "")) return true;
  return cache.findAll({ queryKey: ["songs"] }).some((query) => {
    const first = (query.state.data as InfiniteData<SongsStore> | undefined)?.pages[0];
    return query.state.status === "error" || (query.state.status === "success" && !first?.processed.length);
  });
}

/** The longest the menu waits for the list. */
const menuWaitLimitMs = 2000;

/**
 * The library menu. A large library's menu runs to tens of megabytes, and reading its answer
 * holds the page for a while: it is asked for once the list has drawn its first page, so that the
 * list comes first. From then on it loads as any other query.
 */
export function useLibraryMenu() {
  const client = useQueryClient();
  const [released, setReleased] = useState(false);
  const subscribe = useCallback(
    (listener: () => void) => {
      const fromCache = client.getQueryCache().subscribe(listener);
      const fromList = listDrawnStore.subscribe(listener);
      return () => {
        fromCache();
        fromList();
      };
    },
    [client],
  );
  const may = useSyncExternalStore(subscribe, () => released || menuMayLoad(client));
  // Looked at once the screens are mounted, not while rendering: at the first render the library
  // screen's queries may not have been made yet.
  useEffect(() => {
    if (!released && menuMayLoad(client)) setReleased(true);
  }, [may, released, client]);
  useEffect(() => {
    const timer = setTimeout(() => setReleased(true), menuWaitLimitMs);
    return () => clearTimeout(timer);
  }, []);
  return useQuery({ ...menuQuery(), enabled: released });
}
