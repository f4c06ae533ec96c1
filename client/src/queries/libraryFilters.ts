// The app-wide library filter and search text: page memory only, empty at every page load.
import type { QueryClient } from "@tanstack/react-query";
import { createStore, useStore } from "@/ui/store";
import type { LibraryMenuFilters } from "@/records/types";

export const emptyLibraryFilters: LibraryMenuFilters = Object.freeze({
  artist: null,
  album: null,
  playlist: null,
  query: null,
  status: null,
  transcript_source: null,
  search: null,
  folder: null,
});

export const libraryFiltersStore = createStore<LibraryMenuFilters>(emptyLibraryFilters);
export const librarySearch = createStore<string>("");

export const setLibraryFilter = libraryFiltersStore.set;
export const setSearch = librarySearch.set;
export const useLibraryFilters = () => useStore(libraryFiltersStore);
export const useLibrarySearch = () => useStore(librarySearch);

export function resetLibraryFilters(): void {
  libraryFiltersStore.set(emptyLibraryFilters);
  librarySearch.set("");
}

export function refreshLibraryQueries(client: QueryClient): Promise<unknown> {
  const keys = ["config", "songs", "songs-meta", "menu", "analysis-queue", "jellyfin-health", "navidrome-health", "plex-health"];
  return Promise.all(keys.map((key) => client.invalidateQueries({ queryKey: [key] })));
}

/** The filter of a bulk action: the filters in force and the search text, read at that moment. */
export function bulkFilter(): LibraryMenuFilters {
  const search = librarySearch.get();
  return { ...libraryFiltersStore.get(), search: search === "" ? null : search };
}

/** Whether a search or a filter narrows the list; blank texts and the folder alone do not. */
export function hasActiveFilter(filters: LibraryMenuFilters, search: string): boolean {
  const set = (value: string | null) => value !== null && value.trim() !== "";
  return (
    set(search) ||
    set(filters.artist) ||
    set(filters.album) ||
    set(filters.playlist) ||
    set(filters.query) ||
    set(filters.status) ||
    set(filters.transcript_source)
  );
}
