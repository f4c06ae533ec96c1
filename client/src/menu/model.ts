// The library menu's sections, labels, filters and visible rows, derived from the menu data.
import type { TextKey } from "@/i18n/core";
import { emptyLibraryFilters } from "@/queries/libraryFilters";
import type { LibraryMenuFilters, LibraryMenuItem, LibraryMenuItems } from "@/records/types";

export type MenuSection = "hot" | "no_metadata" | "artists" | "albums" | "playlists" | "folders";
export const shownSections = ["hot", "no_metadata", "artists", "playlists", "folders"] as const;

export const sectionHeaders: Record<(typeof shownSections)[number], TextKey> = {
  hot: "menu.sidebar.mainNavigation.quickFilters",
  no_metadata: "menu.sidebar.mainNavigation.noMetadata",
  artists: "menu.sidebar.mainNavigation.artists",
  playlists: "menu.sidebar.mainNavigation.playlists",
  folders: "menu.sidebar.mainNavigation.folders",
};

const separator = "\u001f";

/**
 * The interface's own fixed entries are recognised by their section, not by value alone, so an
 * artist, album, playlist or folder whose name happens to be "all" or "videos" keeps its name.
 */
const fixedLabels: Partial<Record<MenuSection, Record<string, TextKey>>> = {
  hot: {
    all: "library.bulkActionsMenu.allSongs",
    queued: "library.songStatus.queued",
    analysed: "library.libraryToolbar.analyzed",
    videos: "menu.sidebar.stats.videos",
  },
  no_metadata: {
    unknown_artist: "profiles.leaderboards.unknownArtist",
    unknown_album: "library.songDetails.unknownAlbum",
  },
};

/** The key of an interface text for a fixed entry, or null when the entry shows its own label. */
export function fixedLabelKey(section: MenuSection, value: string): TextKey | null {
  return fixedLabels[section]?.[value] ?? null;
}

export function filtersForMenuItem(section: MenuSection, item: { value: string }): LibraryMenuFilters {
  const value = item.value;
  switch (section) {
    case "hot":
      return ["queued", "analysed", "videos", "usdx"].includes(value)
        ? { ...emptyLibraryFilters, query: value }
        : { ...emptyLibraryFilters };
    case "no_metadata":
      if (value === "unknown_artist") return { ...emptyLibraryFilters, artist: "unknown_artist" };
      if (value === "unknown_album") return { ...emptyLibraryFilters, album: "unknown_album" };
      return { ...emptyLibraryFilters };
    case "artists":
      return { ...emptyLibraryFilters, artist: value };
    case "albums":
      return { ...emptyLibraryFilters, album: value };
    case "playlists":
      return { ...emptyLibraryFilters, playlist: value };
    case "folders":
      return { ...emptyLibraryFilters, folder: value };
  }
}

export function isMenuItemActive(section: MenuSection, item: { value: string }, current: LibraryMenuFilters): boolean {
  const target = filtersForMenuItem(section, item);
  return (["artist", "album", "playlist", "folder", "query"] as const).every((key) => (current[key] ?? null) === (target[key] ?? null));
}

export interface MenuRow {
  section: MenuSection;
  item: LibraryMenuItem;
  depth: number;
  /** The text shown: an interface key for fixed entries, else this label. */
  label: string;
  labelKey: TextKey | null;
  parent: boolean;
  expanded: boolean;
}

/**
 * Each artist's albums in the menu's order, keyed by the artist part of the album's value; every
 * album, shown or not, since an artist with any album can be expanded.
 */
export type ArtistAlbums = ReadonlyMap<string, readonly LibraryMenuItem[]>;

const artistAlbumsCache = new WeakMap<readonly LibraryMenuItem[], ArtistAlbums>();

/** The albums grouped by artist, made once per menu in one pass over the albums. */
export function artistAlbums(albums: readonly LibraryMenuItem[]): ArtistAlbums {
  const cached = artistAlbumsCache.get(albums);
  if (cached) return cached;
  const all = new Map<string, LibraryMenuItem[]>();
  for (const album of albums) {
    const cut = album.value.indexOf(separator);
    if (cut < 0) continue;
    const artist = album.value.slice(0, cut);
    const list = all.get(artist);
    if (list) list.push(album);
    else all.set(artist, [album]);
  }
  artistAlbumsCache.set(albums, all);
  return all;
}

export function artistIsParent(artist: string, albums: ArtistAlbums): boolean {
  return albums.has(artist);
}

/** Whether a section has any row to show, without making its rows. */
export function sectionHasRows(data: LibraryMenuItems, section: (typeof shownSections)[number]): boolean {
  return data[section].some((item) => item.count !== 0);
}

export function visibleSectionRows(
  data: LibraryMenuItems,
  section: (typeof shownSections)[number],
  expandedArtists: ReadonlySet<string>,
  expandedFolders: ReadonlySet<string>,
): MenuRow[] {
  const row = (s: MenuSection, item: LibraryMenuItem, depth: number, label = item.label, parent = false, expanded = false): MenuRow => ({
    section: s,
    item,
    depth,
    label,
    labelKey: fixedLabelKey(s, item.value),
    parent,
    expanded,
  });
  const shown = (items: readonly LibraryMenuItem[]) => items.filter((item) => item.count !== 0);
  if (section === "artists") {
    const rows: MenuRow[] = [];
    const albums = artistAlbums(data.albums);
    for (const artist of data.artists) {
      if (artist.count === 0) continue;
      const parent = artistIsParent(artist.value, albums);
      const expanded = expandedArtists.has(artist.value);
      rows.push(row("artists", artist, 0, artist.label, parent, expanded));
      if (!expanded) continue;
      for (const album of albums.get(artist.value) ?? []) {
        if (album.count === 0) continue;
        rows.push(row("albums", album, 1, album.value.slice(album.value.indexOf(separator) + 1)));
      }
    }
    return rows;
  }
  if (section === "folders") {
    const all = data.folders;
    const isParent = (index: number) => (all[index + 1]?.depth ?? 0) > (all[index]?.depth ?? 0);
    const rows: MenuRow[] = [];
    const remaining = all.map((item, index) => ({ item, index })).filter(({ item }) => item.count !== 0);
    let hiddenBelow: number | null = null;
    remaining.forEach(({ item, index }, position) => {
      const depth = item.depth ?? 0;
      if (hiddenBelow !== null) {
        if (depth > hiddenBelow) return;
        hiddenBelow = null;
      }
      const expanded = expandedFolders.has(item.value);
      rows.push(row("folders", item, depth, item.label, isParent(index), expanded));
      const next = remaining[position + 1];
      if (next && (next.item.depth ?? 0) > depth && !expanded) hiddenBelow = depth;
    });
    return rows;
  }
  return shown(data[section]).map((item) => row(section, item, 0));
}

/** Tooltip segments of a count badge, in order, each only when above zero. */
export function countSegments(item: LibraryMenuItem): { kind: "total" | "queued" | "analysing" | "analysed"; value: number }[] {
  const segments = [
    { kind: "total" as const, value: item.count },
    { kind: "queued" as const, value: item.queuedCount },
    { kind: "analysing" as const, value: item.analysingCount },
    { kind: "analysed" as const, value: item.analysedCount },
  ];
  return segments.filter((segment) => segment.value > 0);
}
