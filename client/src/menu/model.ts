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

interface Grouping {
  all: Map<string, LibraryMenuItem[]>;
  /** How many albums are grouped so far. */
  done: number;
}

const groupings = new WeakMap<readonly LibraryMenuItem[], Grouping>();

function grouping(albums: readonly LibraryMenuItem[]): Grouping {
  let found = groupings.get(albums);
  if (!found) {
    found = { all: new Map(), done: 0 };
    groupings.set(albums, found);
  }
  return found;
}

function groupAlbums(albums: readonly LibraryMenuItem[], into: Grouping, end: number) {
  const all = into.all;
  for (let index = into.done; index < end; index += 1) {
    const album = albums[index];
    if (!album) continue;
    const cut = album.value.indexOf(separator);
    if (cut < 0) continue;
    const artist = album.value.slice(0, cut);
    const list = all.get(artist);
    if (list) list.push(album);
    else all.set(artist, [album]);
  }
  into.done = end;
}

/** The albums grouped by artist, made once per menu in one pass over the albums. */
export function artistAlbums(albums: readonly LibraryMenuItem[]): ArtistAlbums {
  const into = grouping(albums);
  if (into.done < albums.length) groupAlbums(albums, into, albums.length);
  return into.all;
}

/**
 * Groups the next albums for `artistAlbums` for about `budgetMs`, so that a menu of hundreds of
 * thousands of albums is grouped between other work before its artists are opened. True once
 * every album is grouped.
 */
export function groupArtistAlbumsFor(albums: readonly LibraryMenuItem[], budgetMs: number, now: () => number = () => performance.now()): boolean {
  const into = grouping(albums);
  const until = now() + budgetMs;
  while (into.done < albums.length) {
    groupAlbums(albums, into, Math.min(albums.length, into.done + 2048));
    if (now() >= until) break;
  }
  return into.done >= albums.length;
}

export function artistIsParent(artist: string, albums: ArtistAlbums): boolean {
  return albums.has(artist);
}

/** Whether a section has any row to show, without making its rows. */
export function sectionHasRows(data: LibraryMenuItems, section: (typeof shownSections)[number]): boolean {
  return data[section].some((item) => item.count !== 0);
}

/**
 * A section's shown rows, each made when it is first asked for: of tens of thousands of artists or
 * folders, only the drawn rows and the chosen one are.
 */
export interface SectionRows {
  readonly length: number;
  at(index: number): MenuRow | undefined;
}

const makeRow = (section: MenuSection, item: LibraryMenuItem, depth: number, label = item.label, parent = false, expanded = false): MenuRow => ({
  section,
  item,
  depth,
  label,
  labelKey: fixedLabelKey(section, item.value),
  parent,
  expanded,
});

/** Rows given as made, or as the index of an item that `make` turns into its row when asked. */
class LazyRows implements SectionRows {
  private readonly made = new Map<number, MenuRow>();
  constructor(
    private readonly entries: readonly (number | MenuRow)[],
    private readonly make: (item: number) => MenuRow,
  ) {}
  get length() {
    return this.entries.length;
  }
  at(index: number): MenuRow | undefined {
    const entry = this.entries[index];
    if (typeof entry !== "number") return entry;
    let row = this.made.get(index);
    if (!row) {
      row = this.make(entry);
      this.made.set(index, row);
    }
    return row;
  }
}

export function sectionRows(
  data: LibraryMenuItems,
  section: (typeof shownSections)[number],
  expandedArtists: ReadonlySet<string>,
  expandedFolders: ReadonlySet<string>,
): SectionRows {
  if (section === "artists") {
    const artists = data.artists;
    const albums = artistAlbums(data.albums);
    const entries: (number | MenuRow)[] = [];
    for (let index = 0; index < artists.length; index += 1) {
      const artist = artists[index];
      if (!artist || artist.count === 0) continue;
      entries.push(index);
      if (expandedArtists.size === 0 || !expandedArtists.has(artist.value)) continue;
      for (const album of albums.get(artist.value) ?? []) {
        if (album.count === 0) continue;
        entries.push(makeRow("albums", album, 1, album.value.slice(album.value.indexOf(separator) + 1)));
      }
    }
    return new LazyRows(entries, (index) => {
      const artist = artists[index] as LibraryMenuItem;
      return makeRow("artists", artist, 0, artist.label, artistIsParent(artist.value, albums), expandedArtists.has(artist.value));
    });
  }
  if (section === "folders") {
    const all = data.folders;
    const entries: number[] = [];
    // Below a collapsed folder, the shown folders deeper than it are left out.
    let hiddenBelow = -1;
    for (let index = 0; index < all.length; index += 1) {
      const item = all[index];
      if (!item || item.count === 0) continue;
      const depth = item.depth ?? 0;
      if (hiddenBelow >= 0) {
        if (depth > hiddenBelow) continue;
        hiddenBelow = -1;
      }
      entries.push(index);
      if (expandedFolders.size === 0 || !expandedFolders.has(item.value)) hiddenBelow = depth;
    }
    return new LazyRows(entries, (index) => {
      const item = all[index] as LibraryMenuItem;
      const depth = item.depth ?? 0;
      return makeRow("folders", item, depth, item.label, (all[index + 1]?.depth ?? 0) > depth, expandedFolders.has(item.value));
    });
  }
  const rows = data[section].filter((item) => item.count !== 0).map((item) => makeRow(section, item, 0));
  return new LazyRows(rows, () => {
    throw new Error("every row is made");
  });
}

/** Every shown row of a section. */
export function visibleSectionRows(
  data: LibraryMenuItems,
  section: (typeof shownSections)[number],
  expandedArtists: ReadonlySet<string>,
  expandedFolders: ReadonlySet<string>,
): MenuRow[] {
  const rows = sectionRows(data, section, expandedArtists, expandedFolders);
  return Array.from({ length: rows.length }, (_, index) => rows.at(index) as MenuRow);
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
