import { defaultRangeExtractor, useVirtualizer, type Range, type measureElement } from "@tanstack/react-virtual";
import { ChevronRight, Folder, ListMusic, Mic2, Sparkles, TagIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { translate } from "@/i18n/core";
import { setLibraryFilter, useLibraryFilters } from "@/queries/libraryFilters";
import { useMenuFocus } from "@/nav/MenuFocus";
import { useLibraryMenu } from "@/queries/library";
import { createStore, useStore } from "@/ui/store";
import { useElementState } from "@/ui/elementState";
import { sidebarOpenStore, useSidebar } from "@/ui/sidebarState";
import { revealScrollTop, withFocusRows } from "@/ui/windowRows";
import { measureAfterLayout, observeRectAfterLayout, scrollAfterAttach, useAfterPaint } from "@/ui/afterLayout";
import {
  countSegments,
  filtersForMenuItem,
  groupArtistAlbumsFor,
  isMenuItemActive,
  sectionHasRows,
  sectionHeaders,
  sectionRows,
  shownSections,
  type MenuRow,
  type SectionRows,
} from "./model";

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

/** A section's header, or an entry as it is: a section of a large library has tens of thousands. */
type HeaderRow = { header: Section };
type NavRow = HeaderRow | MenuRow;

const isHeader = (row: NavRow): row is HeaderRow => "header" in row;
const navRowKey = (row: NavRow) => (isHeader(row) ? `h-${row.header}` : `${row.section}-${row.item.value}`);
const headerRows = Object.fromEntries(shownSections.map((section) => [section, { header: section }])) as Record<Section, HeaderRow>;

/** The menu's rows: each section's header, then its shown rows while it is open. */
class NavRows {
  readonly length: number;
  constructor(private readonly parts: readonly { header: HeaderRow; rows: SectionRows | null }[]) {
    this.length = parts.reduce((count, part) => count + 1 + (part.rows?.length ?? 0), 0);
  }
  at(index: number): NavRow | undefined {
    if (index < 0) return undefined;
    let at = index;
    for (const part of this.parts) {
      if (at === 0) return part.header;
      const count = part.rows?.length ?? 0;
      if (at <= count) return part.rows?.at(at - 1);
      at -= 1 + count;
    }
    return undefined;
  }
  /** Whether a row is a header, without making the row. */
  isHeader(index: number): boolean {
    let at = index;
    for (const part of this.parts) {
      if (at === 0) return true;
      at -= 1 + (part.rows?.length ?? 0);
      if (at < 0) return false;
    }
    return false;
  }
}

/** Rows drawn beyond each edge of the view, so that a fast scroll rarely shows the spacer. */
const overscan = 4;

const rootRem = () => Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

/**
 * The library menu: five collapsible sections whose entries set the app-wide filter. An open
 * section of a large library holds tens of thousands of entries, so only the rows in view of the
 * sidebar's scroller (plus a few beyond each edge, and the row of the navigation's ring with its
 * neighbours) are in the page.
 */
export function MainNavigation({ firstIndex, onRowCount, scroller }: { firstIndex: number; onRowCount: (count: number) => void; scroller: HTMLElement | null }) {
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
  const navRows = useMemo(
    () => new NavRows(data ? sections.map((section) => ({ header: headerRows[section], rows: open[section] ? sectionRows(data, section, artists, folders) : null })) : []),
    [data, sections, open, artists, folders],
  );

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
    if (isHeader(row)) menuSectionsOpen.set((o) => ({ ...o, [row.header]: !o[row.header] }));
    else choose(row);
  };

  useEffect(() => onRowCount(navRows.length), [navRows.length, onRowCount]);
  // The sidebar's confirm is the sidebar's own: the menu only answers for its rows. (Putting back
  // the confirm seen before would drop the sidebar's whenever the menu draws again on its own, as
  // it does while it scrolls.)
  useEffect(() => {
    registry.menuConfirm = (index: number) => {
      const row = navRows.at(index - firstIndex);
      if (!row) return false;
      confirmRow(row);
      return true;
    };
    return () => {
      registry.menuConfirm = undefined;
    };
  });

  // The menu's top in the scroller's content: what lies above it there is the window's margin.
  // Read when the observer first reports the menu, after a layout, rather than forcing one in the
  // commit: the rows' offsets do not depend on it, only which rows are in view.
  const [nav, setNav] = useElementState<HTMLElement>();
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    if (!scroller || !nav) return;
    const observer = new ResizeObserver(() => {
      observer.disconnect();
      setMargin(nav.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop);
    });
    observer.observe(nav);
    return () => observer.disconnect();
  }, [scroller, nav]);

  // The albums are grouped by artist a slice at a time once the menu is here, so that opening the
  // artists does not wait for hundreds of thousands of albums.
  const albums = data?.albums;
  useEffect(() => {
    if (!albums) return;
    let timer = 0;
    const step = () => {
      if (!groupArtistAlbumsFor(albums, 8)) timer = window.setTimeout(step);
    };
    timer = window.setTimeout(step);
    return () => clearTimeout(timer);
  }, [albums]);

  // Rows not drawn yet are as tall as the last drawn row of their kind: a header's text may wrap,
  // an entry keeps to one line. With the right size, drawing rows moves none of the others.
  const [rem] = useState(rootRem);
  const sizes = useRef({ header: Math.round(2.05 * rem), entry: Math.round(1.9 * rem) });
  const estimateSize = useCallback((index: number) => (navRows.isHeader(index) ? sizes.current.header : sizes.current.entry), [navRows]);
  const [measureAfter] = useState(measureAfterLayout<HTMLElement, Element>);
  // The scroller's position as its scroll events last gave it: reading it when the virtualizer
  // attaches would lay the page out there. A new scroller is at the top.
  const scrolledTo = useRef(0);
  useEffect(() => {
    scrolledTo.current = 0;
    if (!scroller) return;
    const note = () => (scrolledTo.current = scroller.scrollTop);
    scroller.addEventListener("scroll", note, { passive: true });
    return () => scroller.removeEventListener("scroll", note);
  }, [scroller]);
  const [scrollToFn] = useState(() => scrollAfterAttach<HTMLElement, Element>(() => scrolledTo.current));
  const measureRow = useCallback((element: Element, entry: ResizeObserverEntry | undefined, instance: Parameters<typeof measureElement>[2]) => {
    const size = measureAfter(element, entry, instance);
    if (size > 0) sizes.current[element.classList.contains("menu-header") ? "header" : "entry"] = size;
    return size;
  }, [measureAfter]);
  const keepRow = state.sidebarIndex - firstIndex;
  const rangeExtractor = useCallback((range: Range) => withFocusRows(defaultRangeExtractor(range), keepRow, range.count), [keepRow]);
  // Sizes are kept by row index, not by entry: all entries are as tall as one another and the
  // drawn rows are measured again, and keying tens of thousands of rows by their text costs more
  // than opening a section may.
  const attachedScroller = useAfterPaint(scroller);
  const virtualizer = useVirtualizer({
    count: navRows.length,
    getScrollElement: () => attachedScroller,
    estimateSize,
    measureElement: measureRow,
    // Sizes read after the page's layout, not forcing one inside the commit that draws the menu;
    // until then the window's size, an upper bound, draws every row in view.
    observeElementRect: observeRectAfterLayout,
    initialRect: { width: window.innerWidth, height: window.innerHeight },
    scrollToFn,
    rangeExtractor,
    scrollMargin: margin,
    overscan,
  });

  const focusedIndex = state.active && state.panel === "sidebar" ? state.sidebarIndex : -1;
  const focusedRow = focusedIndex - firstIndex;
  const inMenu = focusedRow >= 0 && focusedRow < navRows.length;
  useEffect(() => {
    if (focusedIndex < 0 || state.source !== "nav") return;
    if (inMenu) {
      // From the rows' measured or estimated positions: the row may not be drawn yet.
      virtualizer.getVirtualItems();
      const row = virtualizer.measurementsCache[focusedRow];
      if (!scroller || !row) return;
      // Room for the ring, which is drawn around the row.
      const next = revealScrollTop(row.start, row.end, { scrollTop: scroller.scrollTop, clientHeight: scroller.clientHeight, coveredTop: 0 }, 5);
      if (next !== null) scroller.scrollTop = next;
      return;
    }
    const frame = requestAnimationFrame(() => {
      document.querySelector(`[data-sidebar-nav-index="${focusedIndex}"]`)?.scrollIntoView({ block: "nearest" });
    });
    return () => cancelAnimationFrame(frame);
  }, [focusedIndex, focusedRow, inMenu, state.source, scroller, virtualizer]);

  // Placeholders only while the menu loads: a loaded menu without sections (an empty library)
  // shows no rows at all.
  if (!data) {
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
    <nav className="main-navigation" ref={setNav} style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => {
        const navRow = navRows.at(item.index);
        if (!navRow) return null;
        const index = firstIndex + item.index;
        const focused = index === focusedIndex;
        const place = { "data-index": item.index, ref: virtualizer.measureElement };
        const top = `translateY(${item.start - margin}px)`;
        if (isHeader(navRow)) {
          const section = navRow.header;
          return (
            <button
              key={navRowKey(navRow)}
              {...place}
              type="button"
              className={`menu-header ${focused ? "nav-focus" : ""}`}
              data-sidebar-nav-index={index}
              aria-expanded={open[section]}
              style={{ transform: top }}
              onClick={() => confirmRow(navRow)}
            >
              {icons[section]}
              <span>{translate(sectionHeaders[section])}</span>
              <ChevronRight size={14} className={`chevron ${open[section] ? "turned" : ""}`} />
            </button>
          );
        }
        const active = isMenuItemActive(navRow.section, navRow.item, filters);
        const label = navRow.labelKey ? translate(navRow.labelKey) : navRow.label;
        const expandable = navRow.section === "artists" || navRow.section === "folders";
        return (
          <div
            key={navRowKey(navRow)}
            {...place}
            className={`menu-entry ${active ? "active" : ""} ${focused ? "nav-focus" : ""}`}
            tabIndex={-1}
            data-sidebar-nav-index={index}
            style={{ paddingLeft: `${0.5 + navRow.depth * 0.75}rem`, transform: top }}
          >
            {expandable ? (
              navRow.parent ? (
                <button
                  type="button"
                  className="chevron-button"
                  aria-label={translate(navRow.expanded ? "menu.mainNavigation.collapseLabel" : "menu.mainNavigation.expandLabel", { label })}
                  onClick={() => toggle(navRow.section === "artists" ? expandedArtistsStore : expandedFoldersStore, navRow.item.value)}
                >
                  <ChevronRight size={12} className={`chevron ${navRow.expanded ? "turned" : ""}`} />
                </button>
              ) : (
                <span className="chevron-space" />
              )
            ) : null}
            <button type="button" className="menu-entry-button" onClick={() => choose(navRow)}>
              <span className="menu-label">{label}</span>
              <MenuCountBadge item={navRow.item} />
            </button>
          </div>
        );
      })}
    </nav>
  );
}
