import { useQuery } from "@tanstack/react-query";
import { LayoutGrid, ListMusic, Music, PanelLeft, Search, Table2 } from "lucide-react";
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { translate, translatePlural } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { openDialog } from "@/ui/dialogMode";
import { useMenuFocus } from "@/nav/MenuFocus";
import { playbackQueueQuery } from "@/queries/resources";
import { useConfigMutation, useConfigQuery } from "@/queries/config";
import { useLibrarySource } from "@/queries/librarySource";
import { useSidebar } from "@/ui/sidebarState";
import { serverFlags } from "@/transport/host";
import type { Song, SongsMeta } from "@/records/types";
import { Button, EmptyState, Select, Spinner, Tooltip } from "@/ui/kit";
import { setLibraryFilter, setSearch, useLibraryFilters, useLibrarySearch } from "@/queries/libraryFilters";
import { useAnalysisQueue, useSongsFirstPageAhead, useSongsMeta, useSongsPages } from "@/queries/library";
import { LibrarySlotsContext, useLibrarySlots, type LibrarySlots } from "./slots";
import { SongList } from "./SongList";
import { songRowKey } from "@/records/songs";

export function LibraryScreen({ slots }: { slots: LibrarySlots }) {
  useLanguage();
  const meta = useSongsMeta();
  useSongsFirstPageAhead(!meta.data);
  // The library's numbers arrive as an urgent update, which React renders in one go: mounting the
  // whole view then would hold the main thread for its render and commit together. Mounted as a
  // deferred render instead, it yields to the browser between components. A screen that mounts
  // with the numbers known (coming back from the settings) draws the view at once.
  const mounted = useDeferredValue(meta.data !== undefined);
  if (!meta.data || !mounted) return null;
  return typeof meta.data.folder === "string" && meta.data.folder !== "" ? (
    <LibrarySlotsContext.Provider value={slots}>
      <LibraryView />
    </LibrarySlotsContext.Provider>
  ) : (
    <EmptyLibrary meta={meta.data} />
  );
}

/** How the newest scan failed, once it has ended so: readable until the next scan starts. */
function ScanFailure({ meta, className = "" }: { meta: SongsMeta; className?: string }) {
  if (meta.scanning !== false || !meta.scan_error) return null;
  return (
    <div className={`library-progress scan-failure ${className}`.trim()} role="alert">
      {translate("library.libraryProgress.scanFailed", { reason: meta.scan_error })}
    </div>
  );
}

/** The button that opens the sidebar in a narrow window, first of its screen's row of actions. */
function SidebarOpener({ focused }: { focused: boolean }) {
  const sidebar = useSidebar();
  return (
    <Button variant="ghost" size="icon" data-actions-index={0} focused={focused} aria-label={translate("shared.ui.sidebar.toggleSidebar")} onClick={() => sidebar.setOpen(true)}>
      <PanelLeft size={16} />
    </Button>
  );
}

function EmptyLibrary({ meta }: { meta: SongsMeta }) {
  const { selectFolder, busy } = useLibrarySource();
  const { state } = useMenuFocus();
  const sidebar = useSidebar();
  // The buttons are the song list's row of actions: the keyboard starts on the first of them. In a
  // narrow window the sidebar's opener stands first, at the top as in the library's toolbar.
  const focused = state.active && state.panel === "songList" && state.actionsFocused ? state.actionsIndex : -1;
  const first = sidebar.narrow ? 1 : 0;
  const opener = sidebar.narrow ? (
    <div className="library-toolbar empty-toolbar">
      <SidebarOpener focused={focused === 0} />
    </div>
  ) : null;
  if (serverFlags().libraryPinned) {
    return (
      <>
        {opener}
        <ScanFailure meta={meta} className="empty-library-failure" />
        <EmptyState
          icon={<Music size={40} />}
          title={translate("library.emptyLibrary.noSongsFound")}
          text={translate("library.emptyLibrary.theConfiguredMusicFolderIsDescription")}
        />
      </>
    );
  }
  return (
    <>
      {opener}
      <ScanFailure meta={meta} className="empty-library-failure" />
      <EmptyState icon={<Music size={40} />} title={translate("library.emptyLibrary.noLibraryYet")} text={translate("library.emptyLibrary.pickAFolderOnThisDescription")}>
        <Button variant="outline" data-actions-index={first} focused={focused === first} disabled={busy} onClick={() => openDialog("plex-connect")}>
          {translate("library.emptyLibrary.connectPlex")}
        </Button>
        <Button variant="outline" data-actions-index={first + 1} focused={focused === first + 1} disabled={busy} onClick={() => openDialog("navidrome-connect")}>
          {translate("library.emptyLibrary.connectNavidrome")}
        </Button>
        <Button variant="outline" data-actions-index={first + 2} focused={focused === first + 2} disabled={busy} onClick={() => openDialog("jellyfin-connect")}>
          {translate("library.emptyLibrary.connectJellyfin")}
        </Button>
        <Button data-actions-index={first + 3} focused={focused === first + 3} disabled={busy} onClick={() => selectFolder.mutate()}>
          {translate("library.emptyLibrary.selectFolder")}
        </Button>
      </EmptyState>
    </>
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
  const { QueuePanel, SongDetails } = useLibrarySlots();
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
  const openQueue = useCallback(() => {
    setFocus({ selectedSong: null, panel: "songDetails", active: true });
    setQueueOpen(true);
  }, [setFocus]);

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
          <QueuePanel onClose={() => setQueueOpen(false)} />
        </aside>
      ) : shownSong ? (
        <aside className="side-panel">
          <SongDetails key={songRowKey(shownSong)} song={shownSong} queue={analysis.data} onClose={() => setFocus({ selectedSong: null })} />
        </aside>
      ) : null}
    </div>
  );
}

/** Memoised, like `LibraryProgress`: a page of songs arriving while the list scrolls leaves both as they are. */
const LibraryToolbar = memo(function LibraryToolbar({ onOpenQueue, firstPageLoaded }: { onOpenQueue: () => void; firstPageLoaded: boolean }) {
  const { BulkActions } = useLibrarySlots();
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
  // The row is numbered as drawn: in a narrow window the sidebar's toggle comes first; the song
  // table's sort headers follow the toolbar's `toolbarActionCount` controls.
  const first = sidebar.narrow ? 1 : 0;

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
      {sidebar.narrow ? <SidebarOpener focused={focusedAction === 0} /> : null}
      <label className="search-box">
        <Search size={14} aria-hidden />
        <input
          type="search"
          className={focusedAction === first ? "nav-focus" : ""}
          data-actions-index={first}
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
        actionsIndex={first + 1}
        focused={focusedAction === first + 1}
        onValueChange={(value) => setLibraryFilter((f) => ({ ...f, status: value === "all" ? null : value }))}
      />
      <Select
        label={translate("library.libraryToolbar.filterByTranscriptType")}
        heading={translate("library.libraryToolbar.type")}
        value={filters.transcript_source ?? "all"}
        options={typeOptions}
        actionsIndex={first + 2}
        focused={focusedAction === first + 2}
        onValueChange={(value) => setLibraryFilter((f) => ({ ...f, transcript_source: value === "all" ? null : value }))}
      />
      <Tooltip content={translate("library.libraryToolbar.playbackQueue")}>
        <Button
          variant="outline"
          size="icon"
          className="queue-button"
          data-actions-index={first + 3}
          focused={focusedAction === first + 3}
          aria-label={translatePlural("library.toolbar.openQueue", queueCount)}
          onClick={onOpenQueue}
        >
          <ListMusic size={16} />
          {queueCount > 0 ? <span className="count-dot">{queueCount}</span> : null}
        </Button>
      </Tooltip>
      <BulkActions focused={focusedAction === first + 4} firstPageLoaded={firstPageLoaded} actionsIndex={first + 4} />
      <div className="toggle-group" role="group" aria-label={translate("library.libraryToolbar.songListView")}>
        <Button
          variant={grid ? "ghost" : "secondary"}
          size="icon"
          data-actions-index={first + 5}
          focused={focusedAction === first + 5}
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
          data-actions-index={first + 6}
          focused={focusedAction === first + 6}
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
});

const LibraryProgress = memo(function LibraryProgress() {
  const meta = useSongsMeta().data;
  const kind = useConfigQuery().data?.library_source?.kind;
  if (!meta || !meta.folder) return null;
  // A scan that has ended shows no progress: a failure says so, one that found nothing is told by
  // the song list.
  if (meta.scanning === false) return <ScanFailure meta={meta} />;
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
});
