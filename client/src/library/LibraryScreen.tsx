import { useQuery } from "@tanstack/react-query";
import { ArrowDown, ArrowUp, ArrowUpDown, LayoutGrid, ListMusic, Music, PanelLeft, Search, Table2 } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { translate, translatePlural } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { openDialog } from "@/layout/dialogMode";
import { useMenuFocus } from "@/nav/MenuFocus";
import { ScoreStars } from "@/profiles/ScoreStars";
import { playbackQueueQuery } from "@/queries/resources";
import { PlaybackQueuePanel } from "@/playback/QueuePanel";
import { useConfigMutation, useConfigQuery } from "@/shared/config";
import { formatDuration } from "@/shared/format";
import { BulkActionsMenu } from "@/songs/BulkActionsMenu";
import { SongDetailsSidebar } from "@/songs/SongDetailsSidebar";
import { SongQuickActions } from "@/songs/SongQuickActions";
import { useLibrarySource } from "@/songs/sourceActions";
import { useSidebar } from "@/sidebar/sidebarState";
import { serverFlags } from "@/transport/host";
import type { AnalysisQueue, Song, SongSort, SortColumn } from "@/transport/types";
import { Button, EmptyState, Select, Spinner, Tooltip } from "@/ui/kit";
import { BundleBadge, LanguageBadge, SongCover, SongStatusBadge } from "./badges";
import { hasActiveFilter, setLibraryFilter, setSearch, useLibraryFilters, useLibrarySearch } from "./filters";
import { useActiveProfileBestScores, useAnalysisQueue, useSongsMeta, useSongsPages } from "./hooks";
import { nextSongSort, songDisplayStatus, songRowKey } from "./songs";

export function LibraryScreen() {
  useLanguage();
  const meta = useSongsMeta();
  if (!meta.data) return null;
  return typeof meta.data.folder === "string" && meta.data.folder !== "" ? <LibraryView /> : <EmptyLibrary />;
}

function EmptyLibrary() {
  const { selectFolder, busy } = useLibrarySource();
  if (serverFlags().libraryPinned) {
    return (
      <EmptyState
        icon={<Music size={40} />}
        title={translate("library.emptyLibrary.noSongsFound")}
        text={translate("library.emptyLibrary.theConfiguredMusicFolderIsDescription")}
      />
    );
  }
  return (
    <EmptyState icon={<Music size={40} />} title={translate("library.emptyLibrary.noLibraryYet")} text={translate("library.emptyLibrary.pickAFolderOnThisDescription")}>
      <Button variant="outline" disabled={busy} onClick={() => openDialog("plex-connect")}>
        {translate("library.emptyLibrary.connectPlex")}
      </Button>
      <Button variant="outline" disabled={busy} onClick={() => openDialog("navidrome-connect")}>
        {translate("library.emptyLibrary.connectNavidrome")}
      </Button>
      <Button variant="outline" disabled={busy} onClick={() => openDialog("jellyfin-connect")}>
        {translate("library.emptyLibrary.connectJellyfin")}
      </Button>
      <Button disabled={busy} onClick={() => selectFolder.mutate()}>
        {translate("library.emptyLibrary.selectFolder")}
      </Button>
    </EmptyState>
  );
}

function useNarrow(width: number): boolean {
  const query = `(max-width: ${width - 0.02}px)`;
  const [narrow, setNarrow] = useState(() => window.matchMedia?.(query).matches ?? false);
  useEffect(() => {
    const list = window.matchMedia?.(query);
    if (!list) return;
    const update = () => setNarrow(list.matches);
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, [query]);
  return narrow;
}

function LibraryView() {
  const [queueOpen, setQueueOpen] = useState(false);
  const { state, setFocus, registry } = useMenuFocus();
  const pages = useSongsPages();
  const analysis = useAnalysisQueue();
  const narrow = useNarrow(1280);
  const selected = state.selectedSong;
  const shownSong = useMemo(() => {
    if (!selected) return null;
    const key = songRowKey(selected);
    return pages.songs.find((song) => songRowKey(song) === key) ?? selected;
  }, [selected, pages.songs]);
  const panelOpen = queueOpen || shownSong !== null;

  useEffect(() => {
    registry.hasSongDetails = panelOpen;
    return () => {
      registry.hasSongDetails = false;
    };
  }, [panelOpen, registry]);

  const selectSong = useCallback(
    (song: Song) => {
      setQueueOpen(false);
      setFocus({ selectedSong: song });
    },
    [setFocus],
  );
  const openQueue = () => {
    setFocus({ selectedSong: null, panel: "songDetails", active: true });
    setQueueOpen(true);
  };

  return (
    <div className="library-view">
      <div className="library-main" hidden={panelOpen && narrow}>
        <LibraryToolbar onOpenQueue={openQueue} firstPageLoaded={pages.firstPage !== undefined} />
        <hr className="separator" />
        <LibraryProgress />
        <SongList pages={pages} queue={analysis.data} onSelect={selectSong} selectedKey={shownSong ? songRowKey(shownSong) : null} />
      </div>
      {queueOpen ? (
        <aside className="side-panel">
          <PlaybackQueuePanel onClose={() => setQueueOpen(false)} />
        </aside>
      ) : shownSong ? (
        <aside className="side-panel">
          <SongDetailsSidebar key={songRowKey(shownSong)} song={shownSong} queue={analysis.data} onClose={() => setFocus({ selectedSong: null })} />
        </aside>
      ) : null}
    </div>
  );
}

function LibraryToolbar({ onOpenQueue, firstPageLoaded }: { onOpenQueue: () => void; firstPageLoaded: boolean }) {
  const search = useLibrarySearch();
  const filters = useLibraryFilters();
  const [text, setText] = useState(search);
  const timer = useRef<number | undefined>(undefined);
  const config = useConfigQuery().data;
  const saveConfig = useConfigMutation();
  const queueCount = useQuery(playbackQueueQuery()).data?.length ?? 0;
  const { state } = useMenuFocus();
  const sidebar = useSidebar();
  const grid = config?.song_list_view === "grid";
  const focusedAction = state.active && state.panel === "songList" && state.actionsFocused ? state.actionsIndex : -1;

  useEffect(() => () => window.clearTimeout(timer.current), []);
  const onSearch = (value: string) => {
    setText(value);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setSearch(value), 500);
  };

  const statusOptions = [
    { value: "all", label: translate("library.libraryToolbar.allStatuses") },
    { value: "not_analyzed", label: translate("library.libraryToolbar.notAnalyzed") },
    { value: "queued", label: translate("library.libraryToolbar.queued") },
    { value: "analyzing", label: translate("library.libraryToolbar.analyzing") },
    { value: "analyzed", label: translate("library.libraryToolbar.analyzed") },
    { value: "failed", label: translate("library.libraryToolbar.failed") },
  ];
  const typeOptions = [
    { value: "all", label: translate("library.libraryToolbar.allTypes") },
    { value: "generated", label: translate("library.libraryToolbar.generated") },
    { value: "lyrics", label: translate("library.libraryToolbar.aiAligned") },
    { value: "lrc", label: "LRC" },
  ];

  return (
    <div className="library-toolbar">
      {sidebar.narrow ? (
        <Button variant="ghost" size="icon" aria-label={translate("shared.ui.sidebar.toggleSidebar")} onClick={() => sidebar.setOpen(true)}>
          <PanelLeft size={16} />
        </Button>
      ) : null}
      <label className="search-box">
        <Search size={14} aria-hidden />
        <input
          type="search"
          value={text}
          placeholder={translate("library.libraryToolbar.searchSongs")}
          aria-label={translate("library.libraryToolbar.searchSongs")}
          onChange={(event) => onSearch(event.target.value)}
        />
      </label>
      <Select
        label={translate("library.libraryToolbar.filterByAnalysisStatus")}
        heading={translate("library.libraryToolbar.status")}
        value={filters.status ?? "all"}
        options={statusOptions}
        onValueChange={(value) => setLibraryFilter((f) => ({ ...f, status: value === "all" ? null : value }))}
      />
      <Select
        label={translate("library.libraryToolbar.filterByTranscriptType")}
        heading={translate("library.libraryToolbar.type")}
        value={filters.transcript_source ?? "all"}
        options={typeOptions}
        onValueChange={(value) => setLibraryFilter((f) => ({ ...f, transcript_source: value === "all" ? null : value }))}
      />
      <Tooltip content={translate("library.libraryToolbar.playbackQueue")}>
        <Button
          variant="outline"
          size="icon"
          className="queue-button"
          data-actions-index={0}
          focused={focusedAction === 0}
          aria-label={translatePlural("library.toolbar.openQueue", queueCount)}
          onClick={onOpenQueue}
        >
          <ListMusic size={16} />
          {queueCount > 0 ? <span className="count-dot">{queueCount}</span> : null}
        </Button>
      </Tooltip>
      <BulkActionsMenu focused={focusedAction === 1} firstPageLoaded={firstPageLoaded} />
      <div className="toggle-group" role="group" aria-label={translate("library.libraryToolbar.songListView")}>
        <Button
          variant={grid ? "ghost" : "secondary"}
          size="icon"
          data-actions-index={2}
          focused={focusedAction === 2}
          aria-pressed={!grid}
          aria-label={translate("library.libraryToolbar.tableView")}
          disabled={saveConfig.isPending}
          onClick={() => saveConfig.mutate({ song_list_view: "table" })}
        >
          <Table2 size={16} />
        </Button>
        <Button
          variant={grid ? "secondary" : "ghost"}
          size="icon"
          data-actions-index={3}
          focused={focusedAction === 3}
          aria-pressed={grid}
          aria-label={translate("library.libraryToolbar.cardGridView")}
          disabled={saveConfig.isPending}
          onClick={() => saveConfig.mutate({ song_list_view: "grid" })}
        >
          <LayoutGrid size={16} />
        </Button>
      </div>
    </div>
  );
}

function LibraryProgress() {
  const meta = useSongsMeta().data;
  const kind = useConfigQuery().data?.library_source?.kind;
  if (!meta || !meta.folder) return null;
  if (meta.count === 0 && meta.processed_count === 0) {
    const source =
      kind === "jellyfin"
        ? "Jellyfin"
        : kind === "navidrome"
          ? "Navidrome"
          : kind === "plex"
            ? "Plex Media Server"
            : kind === "folder"
              ? translate("library.source.folder")
              : translate("library.source.library");
    return (
      <div className="library-progress">
        <Spinner /> {translate("library.libraryProgress.connectingToSource", { source })}
      </div>
    );
  }
  if (meta.count === meta.processed_count) return null;
  return <progress className="thin-progress" max={meta.count} value={meta.processed_count} />;
}

interface ListProps {
  pages: ReturnType<typeof useSongsPages>;
  queue: AnalysisQueue | undefined;
  onSelect: (song: Song) => void;
  selectedKey: string | null;
}

function SongList({ pages, queue, onSelect, selectedKey }: ListProps) {
  const { query, songs, search, filters, sort } = pages;
  const config = useConfigQuery().data;
  const grid = config?.song_list_view === "grid";
  const scroller = useRef<HTMLDivElement | null>(null);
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

  useEffect(() => {
    registry.songListContainer = scroller.current;
    const saved = registry.songListScrollTop;
    if (scroller.current) scroller.current.scrollTop = saved;
    return () => {
      registry.songListContainer = null;
    };
  }, [registry, store]);

  const listKey = JSON.stringify([search, filters.artist, filters.album, filters.playlist, filters.folder, filters.query, filters.status, filters.transcript_source, sort]);
  const lastKey = useRef(listKey);
  useEffect(() => {
    if (lastKey.current === listKey) return;
    lastKey.current = listKey;
    if (scroller.current) scroller.current.scrollTop = 0;
    registry.songListScrollTop = 0;
    store.set((s) => ({ ...s, songIndex: 0 }));
  }, [listKey, store, registry]);

  const { hasNextPage, isFetchingNextPage, fetchNextPage } = query;
  useEffect(() => {
    const target = sentinel.current;
    if (!target || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && hasNextPage && !isFetchingNextPage) void fetchNextPage();
      },
      { root: scroller.current, rootMargin: "200px" },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);

  if (songs.length === 0 && !query.isLoading) {
    const filtered = hasActiveFilter(filters, search);
    return (
      <EmptyState
        icon={<Music size={32} />}
        title={translate(filtered ? "library.songList.noResults" : "library.songList.noSongs")}
        text={translate(filtered ? "library.songList.noResultsDescription" : "library.songList.noSongsDescription")}
      />
    );
  }

  const focusIndex = state.active && state.panel === "songList" && !state.actionsFocused ? state.songIndex : -1;
  return (
    <div
      className="song-scroller"
      ref={scroller}
      onScroll={(event) => {
        registry.songListScrollTop = event.currentTarget.scrollTop;
      }}
    >
      {grid ? (
        <SongCardGrid songs={songs} queue={queue} focusIndex={focusIndex} selectedKey={selectedKey} bestScores={bestScores} onSelect={onSelect} />
      ) : (
        <SongTable songs={songs} queue={queue} focusIndex={focusIndex} selectedKey={selectedKey} bestScores={bestScores} onSelect={onSelect} sort={sort} />
      )}
      <div ref={sentinel} className="sentinel" />
      {isFetchingNextPage ? (
        <div className="list-loading">
          <Spinner />
        </div>
      ) : null}
    </div>
  );
}

/** Re-renders only when its own inputs change, not when a page fetch starts or ends. */
const SongCardGrid = memo(function SongCardGrid({
  songs,
  queue,
  focusIndex,
  selectedKey,
  bestScores,
  onSelect,
}: {
  songs: Song[];
  queue: AnalysisQueue | undefined;
  focusIndex: number;
  selectedKey: string | null;
  bestScores: Map<string, number>;
  onSelect: (song: Song) => void;
}) {
  return (
    <div className="song-grid" data-song-layout="grid">
      {songs.map((song, index) => (
        <SongCard
          key={songRowKey(song)}
          song={song}
          index={index}
          entry={queue?.entries[song.file_hash]}
          focused={focusIndex === index}
          selected={selectedKey === songRowKey(song)}
          bestScore={bestScores.get(song.file_hash)}
          onSelect={onSelect}
        />
      ))}
    </div>
  );
});

const columns: { id: string; key: string; sort?: SortColumn; hidden?: boolean; align?: "end" }[] = [
  { id: "cover", key: "library.songList.songColumns.cover", hidden: true },
  { id: "song", key: "library.columns.song", sort: "title" },
  { id: "artist", key: "library.columns.artist", sort: "artist" },
  { id: "album", key: "library.columns.album", sort: "album" },
  { id: "duration", key: "library.columns.duration", sort: "duration" },
  { id: "status", key: "library.columns.analysisStatus", sort: "status", align: "end" },
  { id: "actions", key: "common.actions.label", hidden: true },
];

function SortHeader({ column, label, sort }: { column: SortColumn; label: string; sort: SongSort[] | null }) {
  const save = useConfigMutation();
  const at = sort?.findIndex((entry) => entry.column === column) ?? -1;
  const entry = at >= 0 ? sort?.[at] : undefined;
  const Icon = !entry ? ArrowUpDown : entry.direction === "ascending" ? ArrowUp : ArrowDown;
  return (
    <button type="button" className="sort-header" disabled={save.isPending} onClick={() => save.mutate({ song_list_sort: nextSongSort(sort, column) })}>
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

const SongTable = memo(function SongTable({
  songs,
  queue,
  focusIndex,
  selectedKey,
  bestScores,
  onSelect,
  sort,
}: {
  songs: Song[];
  queue: AnalysisQueue | undefined;
  focusIndex: number;
  selectedKey: string | null;
  bestScores: Map<string, number>;
  onSelect: (song: Song) => void;
  sort: SongSort[] | null;
}) {
  return (
    <div className="song-table" role="table">
      <div className="song-table-row song-table-head" role="row">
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
                <SortHeader column={column.sort} label={translate(column.key)} sort={sort} />
              ) : (
                translate(column.key)
              )}
            </div>
          );
        })}
      </div>
      <div role="rowgroup">
        {songs.map((song, index) => (
          <SongRow
            key={songRowKey(song)}
            song={song}
            index={index}
            entry={queue?.entries[song.file_hash]}
            focused={focusIndex === index}
            selected={selectedKey === songRowKey(song)}
            bestScore={bestScores.get(song.file_hash)}
            onSelect={onSelect}
          />
        ))}
      </div>
    </div>
  );
});


interface ItemProps {
  song: Song;
  index: number;
  entry: AnalysisQueue["entries"][string] | undefined;
  focused: boolean;
  selected: boolean;
  bestScore: number | undefined;
  onSelect: (song: Song) => void;
}

const dash = (text: string) => (text.trim() === "" ? "—" : text);

const SongRow = memo(function SongRow({ song, index, entry, focused, selected, bestScore, onSelect }: ItemProps) {
  const status = songDisplayStatus(song, entry);
  return (
    <div
      role="row"
      tabIndex={0}
      data-song-index={index}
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
        <SongQuickActions song={song} status={status} />
      </div>
    </div>
  );
});

const SongCard = memo(function SongCard({ song, index, entry, focused, selected, bestScore, onSelect }: ItemProps) {
  const status = songDisplayStatus(song, entry);
  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <div className={`song-card ${selected ? "selected" : ""} ${focused ? "nav-focus" : ""}`} data-song-index={index}>
      <button type="button" className="card-hit" aria-label={translate("library.songList.viewDetailsLabel", { title: song.title })} onClick={() => onSelect(song)} />
      <SongCover song={song} size="6rem" videoMark />
      <div className="card-body">
        <div className="card-title-row">
          <span className="card-title">{song.title}</span>
          <span className="card-actions" onClick={stop} onKeyDown={stop}>
            <SongQuickActions song={song} status={status} />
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
  );
});

export function Placeholder({ children }: { children?: ReactNode }) {
  return <div className="placeholder">{children}</div>;
}
