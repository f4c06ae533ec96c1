import { createContext, useContext, useMemo, useRef, type ReactNode } from "react";
import { createStore, useStore, type Store } from "@/ui/store";
import type { Song } from "@/records/types";

export type Panel = "songList" | "sidebar" | "songDetails";

export interface MenuFocusState {
  active: boolean;
  panel: Panel;
  songIndex: number;
  sidebarIndex: number;
  sidebarSubIndex: number;
  actionsFocused: boolean;
  actionsIndex: number;
  source: "nav" | "mouse";
  selectedSong: Song | null;
}

export interface MenuFocusRegistry {
  onConfirmSong?: (index: number) => void;
  onConfirmSidebar?: (index: number) => void;
  onConfirmActions?: (index: number) => boolean;
  onSidebarBack?: () => boolean;
  /** The library menu's rows answer confirms of their own indexes. */
  menuConfirm?: (index: number) => boolean;
  sourceRowConfirm?: (subIndex: number) => void;
  cacheRowConfirm?: (subIndex: number) => void;
  profileMenuOpen?: () => void;
  profileMenuBusy?: () => boolean;
  closeProfileMenu?: () => boolean;
  isSidebarBusy?: () => boolean;
  hasSongDetails: boolean;
  songCount: number;
  sidebarCount: number;
  sidebarSubCountByIndex: Map<number, number>;
  songListContainer: HTMLElement | null;
  /** Scrolls the song list so that the song at an index shows, whether drawn yet or not. */
  scrollSongIntoView?: (index: number) => void;
  /** Kept outside the reactive state: scrolling must not re-render the screens. */
  songListScrollTop: number;
  sidebarContainer: HTMLElement | null;
}

export const initialMenuFocus: MenuFocusState = {
  active: false,
  panel: "songList",
  songIndex: 0,
  sidebarIndex: 0,
  sidebarSubIndex: 0,
  actionsFocused: false,
  actionsIndex: 0,
  source: "nav",
  selectedSong: null,
};

interface MenuFocusValue {
  store: Store<MenuFocusState>;
  registry: MenuFocusRegistry;
}

const MenuFocusContext = createContext<MenuFocusValue | null>(null);

export function MenuFocusProvider({ children }: { children: ReactNode }) {
  const value = useRef<MenuFocusValue | null>(null);
  if (!value.current) {
    value.current = {
      store: createStore(initialMenuFocus),
      registry: {
        hasSongDetails: false,
        songCount: 0,
        sidebarCount: 0,
        sidebarSubCountByIndex: new Map(),
        songListContainer: null,
        songListScrollTop: 0,
        sidebarContainer: null,
      },
    };
  }
  return <MenuFocusContext.Provider value={value.current}>{children}</MenuFocusContext.Provider>;
}

export function useMenuFocusContext(): MenuFocusValue {
  const value = useContext(MenuFocusContext);
  if (!value) throw new Error("useMenuFocus must be used within MenuFocusProvider");
  return value;
}

export function useMenuFocus() {
  const { store, registry } = useMenuFocusContext();
  const state = useStore(store);
  const actions = useMemo(
    () => ({
      setFocus: (patch: Partial<MenuFocusState> | ((s: MenuFocusState) => Partial<MenuFocusState>)) =>
        store.set((s) => ({ ...s, ...(typeof patch === "function" ? patch(s) : patch) })),
      activate: () => store.set((s) => (s.active ? s : { ...s, active: true })),
      deactivate: () => store.set((s) => (s.active ? { ...s, active: false } : s)),
    }),
    [store],
  );
  return { state, store, registry, ...actions };
}
