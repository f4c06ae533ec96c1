// The song list of the library view: a table or a card grid over the loaded pages. Libraries run
// to hundreds of thousands of songs, so only the rows in view (plus a few either side, and the
// focused row with its neighbours for the gamepad) are in the page; the rest is a spacer of the
// measured height.
import { useQuery } from "@tanstack/react-query";
import { defaultRangeExtractor, useVirtualizer, type Range, type Virtualizer } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, ArrowUpDown, Music } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import { translate, type LanguageCode, type TextKey } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { useMenuFocus, type MenuFocusRegistry } from "@/nav/MenuFocus";
import { ScoreStars } from "@/ui/ScoreStars";
import { useConfigMutation, useConfigQuery } from "@/queries/config";
import { formatDuration } from "@/ui/format";
import type { AnalysisQueue, Song, SongSort, SortColumn } from "@/records/types";
import { EmptyState, OverlaysDeferred, Spinner } from "@/ui/kit";
import { BundleBadge, LanguageBadge, SongCover, SongStatusBadge } from "@/ui/songBadges";
import { hasActiveFilter } from "@/queries/libraryFilters";
import { listDrawnStore, useActiveProfileBestScores, type useSongsPages } from "@/queries/library";
import { songsMetaQuery } from "@/queries/resources";
import { emptyLibraryText } from "./emptyLibraryText";
import { gridColumnCount, revealScrollTop, sortHeaderFirstAction, withFocusRows } from "./listWindow";
import { useSidebar } from "@/ui/sidebarState";
import { measureAfterLayout, observeRectAfterLayout, scrollAfterAttach, useAfterPaint } from "@/ui/afterLayout";
import { useElementState } from "@/ui/elementState";
import { useLibrarySlots, type LibrarySlots } from "./slots";
import { nextSongSort, songDisplayStatus, songRowKey } from "@/records/songs";

interface ListProps {
  pages: ReturnType<typeof useSongsPages>;
  queue: AnalysisQueue | undefined;
  onSelect: (song: Song) => void;
  selectedKey: string | null;
}

/** Rows drawn beyond each edge of the view, so that a fast scroll rarely shows the spacer. */
const overscan = 3;

export function SongList({ pages, queue, onSelect, selectedKey }: ListProps) {
  const { query, songs, search, filters, sort } = pages;
  const config = useConfigQuery().data;
  const grid = config?.song_list_view === "grid";
  const meta = useQuery(songsMetaQuery()).data;
  // A state, not a ref: the windowed views below need the element in a layout effect, and their
  // children's effects run before the element's ref is set. The table draws its first rows
  // without it (from the window's size), in the same render as the rest of the view rather than
  // in the one the element starts; the grid needs its width first.
  const [scroller, setScroller] = useElementState<HTMLDivElement>();
  const sentinel = useRef<HTMLDivElement | null>(null);
  const { state, store, registry } = useMenuFocus();
  const bestScores = useActiveProfileBestScores();

  useEffect(() => {
    registry.songCount = songs.length;
    registry.onConfirmSong = (index) => {
      const song = songs[index];
      if (song) onSelect(song);
    };
  }, [songs, onSelect, registry]);
  useEffect(
    () => () => {
      registry.songCount = 0;
    },
    [registry],
  );

  useEffect(() => {
    registry.songListContainer = scroller;
    // A new scroller is at the top already; writing the position would force a layout.
    if (scroller && registry.songListScrollTop !== 0) scroller.scrollTop = registry.songListScrollTop;
    return () => {
      registry.songListContainer = null;
    };
  }, [registry, scroller]);

  const listKey = JSON.stringify([search, filters.artist, filters.album, filters.playlist, filters.folder, filters.query, filters.status, filters.transcript_source, sort]);
  const lastKey = useRef(listKey);
  useEffect(() => {
    if (lastKey.current === listKey) return;
    lastKey.current = listKey;
    if (scroller) scroller.scrollTop = 0;
    registry.songListScrollTop = 0;
    store.set((s) => ({ ...s, songIndex: 0 }));
  }, [listKey, store, registry, scroller]);

  // Tells the library menu, which waits for it, once the first rows have been painted.
  const hasRows = songs.length > 0;
  useEffect(() => {
    if (!hasRows || listDrawnStore.get()) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => listDrawnStore.set(true));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [hasRows]);

  const { hasNextPage, isFetchingNextPage, fetchNextPage } = query;
  useEffect(() => {
    const target = sentinel.current;
    if (!target || !scroller || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && hasNextPage && !isFetchingNextPage) void fetchNextPage();
      },
      { root: scroller, rootMargin: "200px" },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, scroller]);

  if (songs.length === 0 && !query.isLoading) {
    const filtered = hasActiveFilter(filters, search);
    return (
      <EmptyState
        icon={<Music size={32} />}
        title={translate(filtered ? "library.songList.noResults" : "library.songList.noSongs")}
        text={filtered ? translate("library.songList.noResultsDescription") : emptyLibraryText(meta, config?.library_source?.kind)}
      />
    );
  }

  const focusIndex = state.active && state.panel === "songList" && !state.actionsFocused ? state.songIndex : -1;
  const shared = { songs, queue, focusIndex, keepIndex: state.songIndex, selectedKey, bestScores, onSelect, registry };
  return (
    <div
      className="song-scroller"
      ref={setScroller}
      data-song-count={songs.length}
      onScroll={(event) => {
        registry.songListScrollTop = event.currentTarget.scrollTop;
      }}
    >
      {grid ? scroller ? <SongCardGrid {...shared} scroller={scroller} /> : null : <SongTable {...shared} scroller={scroller} sort={sort} />}
      <div ref={sentinel} className="sentinel" />
      {isFetchingNextPage ? (
        <div className="list-loading">
          <Spinner />
        </div>
      ) : null}
    </div>
  );
}

interface WindowProps {
  songs: Song[];
  queue: AnalysisQueue | undefined;
  /** The song holding the navigation ring, or -1. */
  focusIndex: number;
  /** The navigation's song index, kept drawn even while the ring is hidden. */
  keepIndex: number;
  selectedKey: string | null;
  bestScores: Map<string, number>;
  onSelect: (song: Song) => void;
  scroller: HTMLDivElement;
  registry: MenuFocusRegistry;
}

const rootRem = () => Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

/**
 * Tells the navigation how to bring a song into view, from the rows' measured positions, so that
 * it works for rows that are not drawn yet. The scroller is the list's own, not the virtualizer's:
 * the virtualizer attaches to it only after the first frame.
 */
function useRevealSong(virtualizer: Virtualizer<HTMLDivElement, Element>, scroller: HTMLDivElement | null, registry: MenuFocusRegistry, rowOf: (index: number) => number, coveredTop: number) {
  useEffect(() => {
    registry.scrollSongIntoView = (index) => {
      virtualizer.getVirtualItems();
      const row = virtualizer.measurementsCache[rowOf(index)];
      if (!scroller || !row) return;
      const next = revealScrollTop(row.start, row.end, { scrollTop: scroller.scrollTop, clientHeight: scroller.clientHeight, coveredTop });
      if (next !== null) scroller.scrollTop = next;
    };
    return () => {
      registry.scrollSongIntoView = undefined;
    };
  }, [virtualizer, scroller, registry, rowOf, coveredTop]);
}

function useKeepRows(keepRow: number) {
  return useCallback((range: Range) => withFocusRows(defaultRangeExtractor(range), keepRow, range.count), [keepRow]);
}

const columns: { id: string; key: TextKey; sort?: SortColumn; hidden?: boolean; align?: "end" }[] = [
  { id: "cover", key: "library.songList.songColumns.cover", hidden: true },
  { id: "song", key: "library.columns.song", sort: "title" },
  { id: "artist", key: "library.columns.artist", sort: "artist" },
  { id: "album", key: "library.columns.album", sort: "album" },
  { id: "duration", key: "library.columns.duration", sort: "duration" },
  { id: "status", key: "library.columns.analysisStatus", sort: "status", align: "end" },
  { id: "actions", key: "common.actions.label", hidden: true },
];

function SortHeader({ column, label, sort, actionsIndex, focused }: { column: SortColumn; label: string; sort: SongSort[] | null; actionsIndex: number; focused: boolean }) {
  const save = useConfigMutation();
  const at = sort?.findIndex((entry) => entry.column === column) ?? -1;
  const entry = at >= 0 ? sort?.[at] : undefined;
  const Icon = !entry ? ArrowUpDown : entry.direction === "ascending" ? ArrowUp : ArrowDown;
  return (
    <button
      type="button"
      className={`sort-header ${focused ? "nav-focus" : ""}`}
      data-actions-index={actionsIndex}
      disabled={save.isPending}
      onClick={() => save.mutate({ song_list_sort: nextSongSort(sort, column) })}>
      {label}
      <Icon size={12} className={entry ? "" : "muted"} aria-hidden />
      {entry ? (
        <>
          <sup>{at + 1}</sup>
          <span className="sr-only">
            {translate("library.songList.songTable.sortedValue1PriorityValue2", { value1: entry.direction, value2: at + 1 })}
          </span>
        </>
      ) : null}
    </button>
  );
}

const sortColumns = columns.flatMap((column) => (column.sort && !column.hidden ? [column.id] : []));

const TableHead = memo(function TableHead({ sort, firstAction, focusedAction }: { sort: SongSort[] | null; firstAction: number; focusedAction: number }) {
  useLanguage();
  return (
    <div className="song-table-row song-table-head" role="row" aria-rowindex={1}>
      {columns.map((column) => {
        const primary = sort?.[0]?.column === column.sort && column.sort !== undefined;
        return (
          <div
            key={column.id}
            role="columnheader"
            className={`col-${column.id} ${column.align === "end" ? "align-end" : ""}`}
            aria-sort={primary ? (sort?.[0]?.direction === "ascending" ? "ascending" : "descending") : undefined}
          >
            {column.hidden ? (
              <span className="sr-only">{translate(column.key)}</span>
            ) : column.sort ? (
              <SortHeader
                column={column.sort}
                label={translate(column.key)}
                sort={sort}
                actionsIndex={firstAction + sortColumns.indexOf(column.id)}
                focused={focusedAction === firstAction + sortColumns.indexOf(column.id)}
              />
            ) : (
              translate(column.key)
            )}
          </div>
        );
      })}
    </div>
  );
});

function SongTable({ songs, queue, focusIndex, keepIndex, selectedKey, bestScores, onSelect, scroller, registry, sort }: Omit<WindowProps, "scroller"> & { scroller: HTMLDivElement | null; sort: SongSort[] | null }) {
  const body = useRef<HTMLDivElement | null>(null);
  // The body starts below the sticky header; the header's height is the list's scroll margin. It
  // is read when the observer reports the header, after a layout: the rows' offsets do not depend
  // on it, only which rows are in view, so the first frame is drawn the same without it.
  const [headHeight, setHeadHeight] = useState(0);
  useLayoutEffect(() => {
    const element = body.current;
    if (!element?.previousElementSibling) return;
    const observer = new ResizeObserver(() => setHeadHeight(element.offsetTop));
    observer.observe(element.previousElementSibling);
    return () => observer.disconnect();
  }, []);

  const [rem] = useState(rootRem);
  // Stable between renders: a new key function makes the virtualizer lay out every row again.
  const rowKey = useCallback((index: number) => (songs[index] ? songRowKey(songs[index]) : index), [songs]);
  const rangeExtractor = useKeepRows(keepIndex);
  // The list restores its scroll position itself (see `SongList`): the virtualizer's first write
  // would only repeat it.
  const [scrollToFn] = useState(() => scrollAfterAttach<HTMLDivElement, Element>(() => registry.songListScrollTop));
  const [measureRow] = useState(measureAfterLayout<HTMLDivElement, Element>);
  const attachedScroller = useAfterPaint(scroller);
  const virtualizer = useVirtualizer({
    count: songs.length,
    getScrollElement: () => attachedScroller,
    // A row is as tall as its 2.5rem cover with its padding and its 1px rule, in whole pixels as
    // rows measure: rows that measure as estimated need no second render to be placed again.
    estimateSize: () => Math.round(3.1 * rem + 1),
    // The scroller's size is only known after a layout; the window's is an upper bound, so that
    // the first render already draws every row in view.
    initialRect: { width: window.innerWidth, height: window.innerHeight },
    // Sizes read after the page's layout, not forcing one inside the commit that draws the rows.
    observeElementRect: observeRectAfterLayout,
    measureElement: measureRow,
    scrollToFn,
    getItemKey: rowKey,
    indexAttribute: "data-song-index",
    rangeExtractor,
    initialOffset: () => registry.songListScrollTop,
    scrollMargin: headHeight,
    overscan,
  });
  useRevealSong(virtualizer, scroller, registry, identity, headHeight);
  const { locale } = useLanguage();
  const { SongActions } = useLibrarySlots();
  const sidebar = useSidebar();
  const { state } = useMenuFocus();
  const focusedAction = state.active && state.panel === "songList" && state.actionsFocused ? state.actionsIndex : -1;

  return (
    <div className="song-table" role="table" aria-rowcount={songs.length + 1}>
      <TableHead sort={sort} firstAction={sortHeaderFirstAction(sidebar.narrow)} focusedAction={focusedAction} />
      <div role="rowgroup" className="window-body" ref={body} style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const song = songs[item.index];
          if (!song) return null;
          return (
            <SongRow
              key={item.key}
              song={song}
              index={item.index}
              offset={item.start - headHeight}
              measure={virtualizer.measureElement}
              entry={queue?.entries[song.file_hash]}
              focused={focusIndex === item.index}
              selected={selectedKey === songRowKey(song)}
              bestScore={bestScores.get(song.file_hash)}
              onSelect={onSelect}
              locale={locale}
              SongActions={SongActions}
            />
          );
        })}
      </div>
    </div>
  );
}

const identity = (index: number) => index;

function SongCardGrid({ songs, queue, focusIndex, keepIndex, selectedKey, bestScores, onSelect, scroller, registry }: WindowProps) {
  // The grid fills the scroller's width: cards a row follow it.
  const [width, setWidth] = useState(() => scroller.clientWidth);
  useLayoutEffect(() => {
    const observer = new ResizeObserver(() => setWidth(scroller.clientWidth));
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [scroller]);
  const [rem] = useState(rootRem);
  const perRow = gridColumnCount(width, rem);
  const rowOf = useCallback((index: number) => Math.floor(index / perRow), [perRow]);

  const rangeExtractor = useKeepRows(rowOf(keepIndex));
  const virtualizer = useVirtualizer({
    count: Math.ceil(songs.length / perRow),
    getScrollElement: () => scroller,
    // A card is as tall as its 6rem cover with its padding and border, then the gap.
    estimateSize: () => 7.95 * rem + 2,
    rangeExtractor,
    initialOffset: () => registry.songListScrollTop,
    overscan: 2,
  });
  useRevealSong(virtualizer, scroller, registry, rowOf, 0);
  const { locale } = useLanguage();
  const { SongActions } = useLibrarySlots();

  return (
    <div className="song-grid window-body" data-song-layout="grid" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((row) => (
        <div
          key={`${row.index}/${perRow}`}
          className="song-grid-row"
          data-index={row.index}
          ref={virtualizer.measureElement}
          style={{ transform: `translateY(${row.start}px)`, gridTemplateColumns: `repeat(${perRow}, minmax(0, 1fr))` }}
        >
          {songs.slice(row.index * perRow, (row.index + 1) * perRow).map((song, column) => {
            const index = row.index * perRow + column;
            return (
              <SongCard
                key={songRowKey(song)}
                song={song}
                index={index}
                entry={queue?.entries[song.file_hash]}
                focused={focusIndex === index}
                selected={selectedKey === songRowKey(song)}
                bestScore={bestScores.get(song.file_hash)}
                onSelect={onSelect}
                locale={locale}
                SongActions={SongActions}
              />
            );
          })}
        </div>
      ))}
    </div>
  );
}

interface ItemProps {
  song: Song;
  index: number;
  entry: AnalysisQueue["entries"][string] | undefined;
  focused: boolean;
  selected: boolean;
  bestScore: number | undefined;
  onSelect: (song: Song) => void;
  /**
   * The interface language: a change draws the row's texts anew. The list reads it once for all
   * its rows, as it does the quick actions, rather than each row subscribing as it is drawn.
   */
  locale: LanguageCode;
  SongActions: LibrarySlots["SongActions"];
}

const dash = (text: string) => (text.trim() === "" ? "—" : text);

/**
 * Keeps a row's tooltips and context menus out until the row is pointed at or focused (see
 * `OverlaysDeferred`). A control that took the focus is mounted anew by that, so the focus is
 * moved to its successor at the same place in the row.
 */
function useRowOverlays<T extends HTMLElement>(measure?: (element: Element | null) => void) {
  const [armed, setArmed] = useState(false);
  const element = useRef<T | null>(null);
  const refocus = useRef<number[] | null>(null);
  const ref = useCallback(
    (node: T | null) => {
      element.current = node;
      measure?.(node);
    },
    [measure],
  );
  useLayoutEffect(() => {
    const path = refocus.current;
    refocus.current = null;
    let node: Element | undefined = element.current ?? undefined;
    if (!armed || !path || !node) return;
    for (const at of path) node = node?.children[at];
    if (node instanceof HTMLElement && document.activeElement !== node) node.focus({ preventScroll: true });
  }, [armed]);
  if (armed) return { ref, deferred: false, handlers: {} };
  return {
    ref,
    deferred: true,
    handlers: {
      onPointerEnter: () => setArmed(true),
      onFocus: (event: FocusEvent<T>) => {
        const path: number[] = [];
        for (let node: Element | null = event.target; node && node !== event.currentTarget; node = node.parentElement) {
          path.unshift(node.parentElement ? Array.prototype.indexOf.call(node.parentElement.children, node) : 0);
        }
        refocus.current = path.length > 0 ? path : null;
        setArmed(true);
      },
    },
  };
}

/**
 * Re-renders only when its own inputs or the interface language change, not when the list scrolls
 * or a page arrives.
 */
const SongRow = memo(function SongRow({ song, index, offset, measure, entry, focused, selected, bestScore, onSelect, SongActions }: ItemProps & { offset: number; measure: (element: Element | null) => void }) {
  const overlays = useRowOverlays<HTMLDivElement>(measure);
  const status = songDisplayStatus(song, entry);
  return (
    <OverlaysDeferred value={overlays.deferred}>
      <div
        role="row"
        aria-rowindex={index + 2}
        tabIndex={0}
        data-song-index={index}
        ref={overlays.ref}
        {...overlays.handlers}
        style={{ transform: `translateY(${offset}px)` }}
        className={`song-table-row song-row ${selected ? "selected" : ""} ${focused ? "nav-focus" : ""}`}
        onClick={() => onSelect(song)}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            onSelect(song);
          }
        }}
      >
        <div role="cell" className="col-cover">
          <SongCover song={song} size="2.5rem" videoMark />
        </div>
        <div role="cell" className="col-song">
          <div className="title-line">
            <span className="song-title">{song.title}</span>
            <LanguageBadge language={song.language} />
            <BundleBadge song={song} />
          </div>
          {bestScore !== undefined ? <ScoreStars score={bestScore} /> : null}
        </div>
        <div role="cell" className="col-artist">
          {dash(song.artist)}
        </div>
        <div role="cell" className="col-album">
          {dash(song.album)}
        </div>
        <div role="cell" className="col-duration">
          {formatDuration(song.duration_secs)}
        </div>
        <div role="cell" className="col-status align-end">
          <SongStatusBadge song={song} status={status} />
        </div>
        <div role="cell" className="col-actions" onClick={(event) => event.stopPropagation()} onKeyDown={(event) => event.stopPropagation()}>
          <SongActions song={song} status={status} />
        </div>
      </div>
    </OverlaysDeferred>
  );
});

const SongCard = memo(function SongCard({ song, index, entry, focused, selected, bestScore, onSelect, SongActions }: ItemProps) {
  const overlays = useRowOverlays<HTMLDivElement>();
  const status = songDisplayStatus(song, entry);
  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <OverlaysDeferred value={overlays.deferred}>
      <div className={`song-card ${selected ? "selected" : ""} ${focused ? "nav-focus" : ""}`} tabIndex={-1} data-song-index={index} ref={overlays.ref} {...overlays.handlers}>
        <button type="button" className="card-hit" aria-label={translate("library.songList.viewDetailsLabel", { title: song.title })} onClick={() => onSelect(song)} />
        <SongCover song={song} size="6rem" videoMark />
        <div className="card-body">
          <div className="card-title-row">
            <span className="card-title">{song.title}</span>
            <span className="card-actions" onClick={stop} onKeyDown={stop}>
              <SongActions song={song} status={status} />
            </span>
          </div>
          <div className="muted">{dash(song.artist)}</div>
          <div className="muted">{dash(song.album)}</div>
          {bestScore !== undefined ? <ScoreStars score={bestScore} /> : null}
          <div className="card-bottom">
            <span>{formatDuration(song.duration_secs)}</span>
            <span className="badges">
              <LanguageBadge language={song.language} />
              <BundleBadge song={song} />
              <SongStatusBadge song={song} status={status} />
            </span>
          </div>
        </div>
      </div>
    </OverlaysDeferred>
  );
});
