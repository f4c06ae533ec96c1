import { ChevronRight, Folder, ListMusic, Mic2, Sparkles, TagIcon } from "lucide-react";
import { useEffect, useMemo, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { translate } from "@/i18n/core";
import { setLibraryFilter, useLibraryFilters } from "@/queries/libraryFilters";
import { useMenuFocus } from "@/nav/MenuFocus";
import { useLibraryMenu } from "@/queries/library";
import { createStore, useStore } from "@/ui/store";
import { sidebarOpenStore, useSidebar } from "@/ui/sidebarState";
import { countSegments, filtersForMenuItem, isMenuItemActive, sectionHasRows, sectionHeaders, shownSections, visibleSectionRows, type MenuRow } from "./model";

type Section = (typeof shownSections)[number];

const menuSectionsOpen = createStore<Record<Section, boolean>>({ hot: true, no_metadata: false, artists: false, playlists: false, folders: false });
const expandedArtistsStore = createStore<ReadonlySet<string>>(new Set());
const expandedFoldersStore = createStore<ReadonlySet<string>>(new Set());

const icons: Record<Section, ReactNode> = {
  hot: <Sparkles size={14} />,
  no_metadata: <TagIcon size={14} />,
  artists: <Mic2 size={14} />,
  playlists: <ListMusic size={14} />,
  folders: <Folder size={14} />,
};

function toggle(store: typeof expandedArtistsStore, value: string, on?: boolean) {
  store.set((set) => {
    const next = new Set(set);
    const want = on ?? !next.has(value);
    if (want) next.add(value);
    else next.delete(value);
    return next;
  });
}

export function MenuCountBadge({ item }: { item: MenuRow["item"] }) {
  const segments = countSegments(item);
  if (segments.length === 0) return null;
  const title = segments.map((s) => `${s.value} ${translate(`menu.sidebar.mainNavigation.${s.kind}`)}`).join(", ");
  return (
    <span className="count-badge" title={title}>
      {segments.map((s) => (
        <span key={s.kind} className={`count-${s.kind}`}>
          {s.value}
        </span>
      ))}
    </span>
  );
}

type NavRow = { kind: "header"; section: Section } | { kind: "entry"; row: MenuRow };

/** The library menu: five collapsible sections whose entries set the app-wide filter. */
export function MainNavigation({ firstIndex, onRowCount }: { firstIndex: number; onRowCount: (count: number) => void }) {
  const data = useLibraryMenu().data;
  const open = useStore(menuSectionsOpen);
  const artists = useStore(expandedArtistsStore);
  const folders = useStore(expandedFoldersStore);
  const filters = useLibraryFilters();
  const navigate = useNavigate();
  const sidebar = useSidebar();
  const { state, registry } = useMenuFocus();

  // Only an open section's rows are made: a large library's artists and folders run to thousands.
  const sections = useMemo(() => (data ? shownSections.filter((section) => sectionHasRows(data, section)) : []), [data]);
  const navRows = useMemo(() => {
    const rows: NavRow[] = [];
    if (!data) return rows;
    for (const section of sections) {
      rows.push({ kind: "header", section });
      if (open[section]) for (const row of visibleSectionRows(data, section, artists, folders)) rows.push({ kind: "entry", row });
    }
    return rows;
  }, [data, sections, open, artists, folders]);

  const choose = (row: MenuRow) => {
    const active = isMenuItemActive(row.section, row.item, filters);
    if (row.parent) {
      const store = row.section === "artists" ? expandedArtistsStore : expandedFoldersStore;
      toggle(store, row.item.value, !(active && row.expanded));
    }
    const next = filtersForMenuItem(row.section, row.item);
    setLibraryFilter((current) => ({ ...next, status: current.status, transcript_source: current.transcript_source }));
    if (sidebar.narrow) sidebarOpenStore.set(false);
    navigate("/");
  };
  const confirmRow = (row: NavRow) => {
    if (row.kind === "header") menuSectionsOpen.set((o) => ({ ...o, [row.section]: !o[row.section] }));
    else choose(row.row);
  };

  useEffect(() => onRowCount(navRows.length), [navRows.length, onRowCount]);
  useEffect(() => {
    const previous = registry.onConfirmSidebar;
    registry.menuConfirm = (index: number) => {
      const row = navRows[index - firstIndex];
      if (!row) return false;
      confirmRow(row);
      return true;
    };
    return () => {
      registry.menuConfirm = undefined;
      registry.onConfirmSidebar = previous;
    };
  });

  const focusedIndex = state.active && state.panel === "sidebar" ? state.sidebarIndex : -1;
  useEffect(() => {
    if (focusedIndex < 0 || state.source !== "nav") return;
    const frame = requestAnimationFrame(() => {
      document.querySelector(`[data-sidebar-nav-index="${focusedIndex}"]`)?.scrollIntoView({ block: "nearest" });
    });
    return () => cancelAnimationFrame(frame);
  }, [focusedIndex, state.source]);

  if (sections.length === 0) {
    return (
      <div className="menu-skeleton">
        {[0, 1, 2].map((i) => (
          <div key={i} className="skeleton-row">
            <span className="skeleton-icon" />
            <span className="skeleton-text" />
          </div>
        ))}
      </div>
    );
  }

  return (
    <nav className="main-navigation">
      {navRows.map((navRow, i) => {
        const index = firstIndex + i;
        const focused = index === focusedIndex;
        if (navRow.kind === "header") {
          const section = navRow.section;
          return (
            <button
              key={`h-${section}`}
              type="button"
              className={`menu-header ${focused ? "nav-focus" : ""}`}
              data-sidebar-nav-index={index}
              aria-expanded={open[section]}
              onClick={() => confirmRow(navRow)}
            >
              {icons[section]}
              <span>{translate(sectionHeaders[section])}</span>
              <ChevronRight size={14} className={`chevron ${open[section] ? "turned" : ""}`} />
            </button>
          );
        }
        const row = navRow.row;
        const active = isMenuItemActive(row.section, row.item, filters);
        const label = row.labelKey ? translate(row.labelKey) : row.label;
        const expandable = row.section === "artists" || row.section === "folders";
        return (
          <div
            key={`${row.section}-${row.item.value}`}
            className={`menu-entry ${active ? "active" : ""} ${focused ? "nav-focus" : ""}`}
            data-sidebar-nav-index={index}
            style={{ paddingLeft: `${0.5 + row.depth * 0.75}rem` }}
          >
            {expandable ? (
              row.parent ? (
                <button
                  type="button"
                  className="chevron-button"
                  aria-label={translate(row.expanded ? "menu.mainNavigation.collapseLabel" : "menu.mainNavigation.expandLabel", { label })}
                  onClick={() => toggle(row.section === "artists" ? expandedArtistsStore : expandedFoldersStore, row.item.value)}
                >
                  <ChevronRight size={12} className={`chevron ${row.expanded ? "turned" : ""}`} />
                </button>
              ) : (
                <span className="chevron-space" />
              )
            ) : null}
            <button type="button" className="menu-entry-button" onClick={() => choose(row)}>
              <span className="menu-label">{label}</span>
              <MenuCountBadge item={row.item} />
            </button>
          </div>
        );
      })}
    </nav>
  );
}
