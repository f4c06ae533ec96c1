import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { DropdownMenu } from "radix-ui";
import { ChevronUp, Database, Film, FolderOpen, Library, Moon, RefreshCw, Server, Sun, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ComponentType } from "react";
import { useLocation, useNavigate } from "react-router";
import { toast } from "sonner";
import { useTheme } from "@/ui/theme";
import { getLocale, translate, type TextKey } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { openDialog, type CacheTarget } from "@/ui/dialogMode";
import { setShouldRunSetup } from "@/queries/setupGate";
import { focusableControls, isTextField } from "@/nav/intents";
import { useMenuFocus } from "@/nav/MenuFocus";
import { useNavIntent } from "@/nav/NavInput";
import { activeProfileName, profileInitials } from "@/records/profiles";
import { cacheStatsQuery, profilesQuery, type ServerKind } from "@/queries/resources";
import { useConfigMutation } from "@/queries/config";
import { formatByteSize } from "@/ui/format";
import { useLibrarySource } from "@/queries/librarySource";
import { isDesktopHost } from "@/transport/host";
import { callCommand } from "@/transport/transport";
import type { HealthAnswer } from "@/records/types";
import { Button, Tooltip } from "@/ui/kit";
import { useElementState } from "@/ui/elementState";
import { useUpdateStatus } from "@/queries/updater";
import { useDonationSeen } from "./donation";
import { sidebarOpenStore, useSidebar, useSidebarBehaviour } from "@/ui/sidebarState";

/** The parts of the sidebar that other features draw; the app shell hands them over. */
export interface SidebarSlots {
  /** The pairing button for phones, at the header's first place. */
  RemoteControl: ComponentType<{ focused: boolean; navIndex: number }>;
  /**
   * The library menu, whose rows start at a navigation index and which reports its row count. It
   * draws only the rows in view of the scroller it is given.
   */
  Menu: ComponentType<{ firstIndex: number; onRowCount: (count: number) => void; scroller: HTMLElement | null }>;
}

function SidebarHeader({ focus, themeFocused, RemoteControl }: { focus: (index: number) => boolean; themeFocused: boolean; RemoteControl: SidebarSlots["RemoteControl"] }) {
  const theme = useTheme();
  const save = useConfigMutation();
  const dark = theme.theme === "dark" || (theme.theme === "system" && document.documentElement.classList.contains("dark"));
  const label = translate(dark ? "menu.sidebar.themeToggle.lightMode" : "menu.sidebar.themeToggle.darkMode");
  return (
    <header className="sidebar-header">
      <div className="logo" role="img" aria-label="Quillborant">
        Quillborant
      </div>
      <div className="header-buttons">
        <RemoteControl focused={focus(0)} navIndex={0} />
        <Tooltip content={label}>
          <Button
            variant="ghost"
            size="icon"
            data-sidebar-nav-index={1}
            data-sidebar-sub-index={0}
            focused={themeFocused}
            aria-label={label}
            onClick={() => {
              const wasDark = theme.toggle();
              save.mutate({ dark_mode: !wasDark });
            }}
          >
            {dark ? <Sun size={16} /> : <Moon size={16} />}
          </Button>
        </Tooltip>
      </div>
    </header>
  );
}

const serverLabels = { plex: "Plex", navidrome: "Navidrome", jellyfin: "Jellyfin" } as const satisfies Record<ServerKind, string>;

export function connectTooltip(kind: ServerKind, configuredKind: string | null, baseUrl: string | null | undefined, health: HealthAnswer | undefined) {
  if (configuredKind !== kind || !baseUrl) return { text: translate("sources.buttons.connectSource", { source: serverLabels[kind] }), badge: null };
  const host = health?.server_name || baseUrl.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  if (!health) return { text: translate("sources.buttons.checkingHost", { host }), badge: "muted" as const };
  if (health.reachable) return { text: translate("sources.buttons.connectedToHost", { host }), badge: "ok" as const };
  return health.error
    ? { text: translate("sources.buttons.offlineWithError", { host, error: health.error }), badge: "warn" as const }
    : { text: translate("sources.buttons.offline", { host }), badge: "warn" as const };
}

function LibrarySourceRow({ index, subIndex, focused }: { index: number; subIndex: number; focused: boolean }) {
  const source = useLibrarySource();
  const baseUrl = source.source && "base_url" in source.source ? (source.source.base_url as string | null) : null;
  const selectFolder = () => {
    if (source.configured) openDialog("folder-source-confirm");
    else source.selectFolder.mutate();
  };
  const buttons: { key: string; label: string; icon: React.ReactNode; run: () => void; disabled: boolean; badge?: string | null }[] = [];
  if (!source.libraryPinned) {
    for (const kind of ["plex", "navidrome", "jellyfin"] as const) {
      const tip = connectTooltip(kind, source.kind, baseUrl, source.health[kind]);
      buttons.push({
        key: kind,
        label: tip.text,
        icon: <Server size={14} />,
        run: () => openDialog(`${kind}-connect`),
        disabled: source.busy,
        badge: tip.badge,
      });
    }
    buttons.push({ key: "folder", label: translate("sources.buttons.selectFolder"), icon: <FolderOpen size={14} />, run: selectFolder, disabled: source.busy });
  }
  if (source.configured) {
    buttons.push({
      key: "rescan",
      label: translate("sources.buttons.rescanLibraryHint"),
      icon: <RefreshCw size={14} />,
      run: () => source.rescan.mutate(),
      disabled: source.rescanDisabled,
    });
  }
  const { registry } = useMenuFocus();
  useEffect(() => {
    registry.sidebarSubCountByIndex.set(index, buttons.length);
    // The row's index moves with the rows above it: the count leaves with the index it was for.
    return () => void registry.sidebarSubCountByIndex.delete(index);
  });
  const onConfirm = useRef<(sub: number) => void>(() => undefined);
  onConfirm.current = (sub: number) => {
    const button = buttons[sub];
    if (button && !button.disabled) button.run();
  };
  useEffect(() => {
    registry.sourceRowConfirm = (sub: number) => onConfirm.current(sub);
  });
  return (
    <div className={`source-row ${focused ? "nav-focus-row" : ""}`} data-sidebar-nav-index={index}>
      <Library size={14} aria-hidden />
      <span className="source-title">{translate("menu.sidebar.folderActions.library")}</span>
      <span className="source-buttons">
        {buttons.map((button, sub) => (
          <Tooltip key={button.key} content={button.label}>
            <Button
              variant="ghost"
              size="icon"
              data-sidebar-sub-index={sub}
              focused={focused && subIndex === sub}
              aria-label={button.key === "rescan" ? translate("sources.buttons.rescanLibrary") : button.key === "folder" ? button.label : translate(`sources.buttons.connect${serverLabels[button.key as ServerKind]}`)}
              disabled={button.disabled}
              onClick={button.run}
            >
              {button.icon}
              {button.badge ? <span className={`health-dot ${button.badge}`} /> : null}
            </Button>
          </Tooltip>
        ))}
      </span>
    </div>
  );
}

const cacheSegments = [
  { key: "songs", field: "songs_bytes", labelKey: "menu.sidebar.stats.songs", className: "seg-blue" },
  { key: "videos", field: "videos_bytes", labelKey: "menu.sidebar.stats.videos", className: "seg-green" },
  { key: "models", field: "models_bytes", labelKey: "menu.sidebar.stats.models", className: "seg-yellow" },
  { key: "other", field: "other_bytes", labelKey: "menu.sidebar.stats.other", className: "seg-grey" },
] as const;

const cacheButtons: { target: CacheTarget; labelKey: TextKey; icon: React.ReactNode }[] = [
  { target: "all", labelKey: "menu.sidebar.cacheActions.clearAllCache", icon: <Trash2 size={14} /> },
  { target: "videos", labelKey: "menu.sidebar.cacheActions.clearVideosCache", icon: <Film size={14} /> },
  { target: "models", labelKey: "menu.sidebar.cacheActions.clearModelsCache", icon: <Database size={14} /> },
];

function CacheStatsPanel({ index, subIndex, focused }: { index: number; subIndex: number; focused: boolean }) {
  const stats = useQuery(cacheStatsQuery());
  const { registry } = useMenuFocus();
  useEffect(() => {
    registry.sidebarSubCountByIndex.set(index, cacheButtons.length);
    registry.cacheRowConfirm = (sub: number) => {
      const button = cacheButtons[sub];
      if (button) openDialog({ mode: "clear-cache", target: button.target });
    };
    return () => void registry.sidebarSubCountByIndex.delete(index);
  });
  const data = stats.data;
  const total = data ? data.songs_bytes + data.videos_bytes + data.models_bytes + data.other_bytes : 0;
  const usedText = data
    ? translate("menu.sidebar.stats.used", { size: formatByteSize(total) })
    : stats.isError
      ? translate("menu.sidebar.stats.unavailable")
      : "…";
  return (
    <div className="cache-panel">
      <div className={`cache-line ${focused ? "nav-focus-row" : ""}`} data-sidebar-nav-index={index}>
        <span>{usedText}</span>
        <span className="source-buttons">
          {cacheButtons.map((button, sub) => (
            <Tooltip key={button.target} content={translate(button.labelKey)}>
              <Button
                variant="ghost"
                size="icon"
                data-sidebar-sub-index={sub}
                focused={focused && subIndex === sub}
                aria-label={translate(button.labelKey)}
                onClick={() => openDialog({ mode: "clear-cache", target: button.target })}
              >
                {button.icon}
              </Button>
            </Tooltip>
          ))}
        </span>
      </div>
      {data ? (
        <>
          <div className="cache-bar">
            {cacheSegments.map((segment) => (
              <span key={segment.key} className={segment.className} style={{ width: `${total > 0 ? (data[segment.field] / total) * 100 : 0}%` }} />
            ))}
          </div>
          <ul className="cache-legend">
            {cacheSegments.map((segment) => (
              <li key={segment.key}>
                <span className={`legend-dot ${segment.className}`} />
                <span>{translate(segment.labelKey)}</span>
                <span className="muted">{formatByteSize(data[segment.field])}</span>
              </li>
            ))}
          </ul>
        </>
      ) : stats.isError ? null : (
        <div className="cache-bar empty" />
      )}
    </div>
  );
}

function ProfileMenu({ index, focused }: { index: number; focused: boolean }) {
  const store = useQuery(profilesQuery()).data;
  const active = activeProfileName(store);
  const update = useUpdateStatus().status;
  const [donationSeen] = useDonationSeen();
  const navigate = useNavigate();
  const sidebar = useSidebar();
  const [open, setOpen] = useState(false);
  const { registry } = useMenuFocus();
  const firstItem = useRef<HTMLDivElement | null>(null);
  // Set when an item leaves for another screen, whose navigation then has the keys: the focus does
  // not go back to the menu's button.
  const leaving = useRef(false);
  const updateAvailable = update.kind === "available";

  useEffect(() => {
    registry.profileMenuOpen = () => {
      setOpen(true);
      window.setTimeout(() => firstItem.current?.focus(), 50);
    };
    registry.profileMenuBusy = () => open;
    registry.closeProfileMenu = () => {
      if (!open) return false;
      setOpen(false);
      return true;
    };
  });

  const item = (key: TextKey, run: () => void, dot?: { className: string; labelKey: TextKey }, ref?: React.Ref<HTMLDivElement>) => (
    <DropdownMenu.Item ref={ref} className="menu-item" onSelect={run}>
      {translate(key)}
      {dot ? <span className={`status-dot ${dot.className}`} aria-label={translate(dot.labelKey)} /> : null}
    </DropdownMenu.Item>
  );
  return (
    <DropdownMenu.Root open={open} onOpenChange={setOpen}>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={`profile-button ${focused ? "nav-focus" : ""}`} data-sidebar-nav-index={index}>
          <span className="avatar">
            {profileInitials(active, getLocale())}
            {updateAvailable ? (
              <span className="status-dot green" aria-label={translate("menu.sidebar.updateAvailable")} />
            ) : !donationSeen ? (
              <span className="status-dot pink" aria-label={translate("menu.sidebar.supportQuillborant")} />
            ) : null}
          </span>
          <span className="profile-name">{active ?? translate("menu.sidebar.noSelectedProfile")}</span>
          <ChevronUp size={14} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="menu-content"
          side={sidebar.narrow ? "top" : "right"}
          align={sidebar.narrow ? "start" : "end"}
          collisionPadding={8}
          onCloseAutoFocus={(event) => {
            if (!leaving.current) return;
            leaving.current = false;
            event.preventDefault();
          }}
        >
          <DropdownMenu.Label className="menu-heading">{translate("menu.sidebar.actions.setup")}</DropdownMenu.Label>
          {item("menu.sidebar.actions.reRunSetup", () => setShouldRunSetup(true), undefined, firstItem)}
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Label className="menu-heading">{translate("settings.tabs.general")}</DropdownMenu.Label>
          {item("menu.sidebar.actions.profile", () => openDialog(active ? "select-profile" : "create-profile"))}
          {item("menu.sidebar.actions.leaderboards", () => openDialog("leaderboards"))}
          {item("common.settings", () => {
            leaving.current = true;
            setOpen(false);
            if (sidebar.narrow) sidebarOpenStore.set(false);
            navigate("/settings");
          })}
          {item("menu.sidebar.actions.update", () => openDialog("update"), updateAvailable ? { className: "green", labelKey: "menu.sidebar.actions.updateAvailable" } : undefined)}
          {item("menu.sidebar.actions.donate", () => openDialog("donate"), !donationSeen ? { className: "pink", labelKey: "menu.sidebar.actions.supportQuillborant" } : undefined)}
          {item("menu.sidebar.actions.about", () => openDialog("about"))}
          {isDesktopHost ? item("menu.sidebar.actions.exit", () => openDialog("exit")) : null}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

/**
 * Beside a screen other than the library (the settings screen), whose own navigation has the
 * arrows, the sidebar is reached by Tab and its controls keep the keyboard: Tab and Enter are the
 * browser's, and the arrows move along them as on the main screen, up and down by row and left and
 * right within a row; right past a row's last control and Escape hand the keys back to the screen.
 */
function moveBesideScreen(event: React.KeyboardEvent<HTMLElement>): void {
  const aside = event.currentTarget;
  const active = document.activeElement;
  // A menu drawn in a portal is the sidebar's child for React, not for the page.
  if (!(active instanceof HTMLElement) || !aside.contains(active) || !(event.target instanceof Node) || !aside.contains(event.target) || isTextField(active)) return;
  if (!["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Escape"].includes(event.key)) return;
  event.preventDefault();
  const rows: HTMLElement[][] = [];
  let lastRow: Element | null = null;
  for (const control of focusableControls(aside)) {
    const row = control.closest("[data-sidebar-nav-index]") ?? control;
    if (row === lastRow) rows[rows.length - 1]!.push(control);
    else rows.push([control]);
    lastRow = row;
  }
  const rowIndex = rows.findIndex((row) => row.includes(active));
  const row = rows[rowIndex];
  if (!row) return;
  const at = row.indexOf(active);
  if (event.key === "Escape" || (event.key === "ArrowRight" && at === row.length - 1)) {
    active.blur();
    return;
  }
  const next =
    event.key === "ArrowLeft"
      ? row[Math.max(0, at - 1)]
      : event.key === "ArrowRight"
        ? row[at + 1]
        : rows[Math.min(rows.length - 1, Math.max(0, rowIndex + (event.key === "ArrowDown" ? 1 : -1)))]?.[0];
  next?.focus();
}

/** The left column: header, library source, library menu, cache usage and the profile menu. */
export function AppSidebar({ slots }: { slots: SidebarSlots }) {
  useLanguage();
  useSidebarBehaviour();
  const sidebar = useSidebar();
  const { state, registry } = useMenuFocus();
  // The main screen's navigation moves the ring over the sidebar; beside another screen the
  // browser's focus does (see `moveBesideScreen`).
  const besideScreen = useLocation().pathname !== "/";
  // A control that Tab reached keeps the keys; one a pointer pressed hands them to the screen.
  const [keyed, setKeyed] = useState(false);
  const [menuRows, setMenuRows] = useState(0);
  const onRowCount = useCallback((count: number) => setMenuRows(count), []);
  const sourceIndex = 2;
  const menuFirst = 3;
  const cacheIndex = menuFirst + menuRows;
  const profileIndex = cacheIndex + 1;
  const container = useRef<HTMLElement | null>(null);
  // A state, not a ref: the menu needs the element in its first layout effect.
  const [scroller, setScroller] = useElementState<HTMLDivElement>();

  const navFocused = !besideScreen && state.active && state.panel === "sidebar";
  const focus = (index: number) => navFocused && state.sidebarIndex === index;

  useEffect(() => {
    // A closed sidebar has no items for the keys to reach.
    registry.sidebarCount = sidebar.open ? profileIndex + 1 : 0;
    registry.sidebarContainer = container.current;
    registry.onConfirmSidebar = (index: number) => {
      const sub = store().sidebarSubIndex;
      if (index === 0) document.querySelector<HTMLElement>('[data-sidebar-nav-index="0"]')?.click();
      else if (index === 1 && sub === 1 && sidebar.narrow) sidebarOpenStore.set(false);
      else if (index === 1) document.querySelector<HTMLElement>('[data-sidebar-nav-index="1"][data-sidebar-sub-index="0"]')?.click();
      else if (index === sourceIndex) registry.sourceRowConfirm?.(sub);
      else if (index === cacheIndex) registry.cacheRowConfirm?.(sub);
      else if (index === profileIndex) registry.profileMenuOpen?.();
      else registry.menuConfirm?.(index);
    };
    registry.isSidebarBusy = () => registry.profileMenuBusy?.() ?? false;
    registry.onSidebarBack = () => registry.closeProfileMenu?.() ?? false;
  });
  const { store: focusStore } = useMenuFocus();
  const store = () => focusStore.get();
  // On a narrow window the keys reach the close button as the header row's second button, right of
  // the theme's; the pointer on it leaves the ring off, as on any control outside the rows.
  const withClose = sidebar.narrow && sidebar.open;
  useEffect(() => {
    if (!withClose) return;
    registry.sidebarSubCountByIndex.set(1, 2);
    return () => void registry.sidebarSubCountByIndex.delete(1);
  }, [registry, withClose]);
  const closeFocused = sidebar.narrow && focus(1) && state.sidebarSubIndex === 1;

  // While the profile menu is open the gamepad drives it with the keys the menu understands.
  useNavIntent((intent) => {
    if (!registry.profileMenuBusy?.()) return;
    const target = document.activeElement;
    if (!(target instanceof HTMLElement)) return;
    const key = intent.up ? "ArrowUp" : intent.down ? "ArrowDown" : intent.confirm ? "Enter" : null;
    if (key) target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });

  if (!sidebar.open) return null;
  return (
    <>
      {sidebar.narrow ? <div className="sidebar-backdrop" aria-label={translate("shared.ui.sidebar.closeSidebar")} onClick={() => sidebarOpenStore.set(false)} /> : null}
      <aside
        className={`app-sidebar ${sidebar.narrow ? "overlay" : ""} ${besideScreen ? "beside-screen" : ""}`}
        ref={container}
        data-nav-passthrough={besideScreen && keyed ? "" : undefined}
        onKeyDown={besideScreen && keyed ? moveBesideScreen : undefined}
        onFocus={(event) => setKeyed(besideScreen && event.target.matches(":focus-visible"))}
        onBlur={() => setKeyed(false)}
      >
        {sidebar.narrow ? (
          <Button
            variant="ghost"
            size="icon"
            className="sidebar-close"
            focused={closeFocused}
            aria-label={translate("shared.ui.sidebar.closeSidebar2")}
            onClick={() => sidebarOpenStore.set(false)}
          >
            <X size={16} />
          </Button>
        ) : null}
        <SidebarHeader focus={focus} themeFocused={focus(1) && !closeFocused} RemoteControl={slots.RemoteControl} />
        <LibrarySourceRow index={sourceIndex} subIndex={state.sidebarSubIndex} focused={focus(sourceIndex)} />
        <hr className="separator" />
        <div className="sidebar-scroll" ref={setScroller}>
          <slots.Menu firstIndex={menuFirst} onRowCount={onRowCount} scroller={scroller} />
        </div>
        <footer className="sidebar-footer">
          <CacheStatsPanel index={cacheIndex} subIndex={state.sidebarSubIndex} focused={focus(cacheIndex)} />
          <ProfileMenu index={profileIndex} focused={focus(profileIndex)} />
        </footer>
      </aside>
    </>
  );
}

export function useClearCache() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (target: CacheTarget) =>
      callCommand(target === "all" ? "clear_all" : target === "videos" ? "clear_videos_command" : "clear_models_command"),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: ["cache-stats"] });
      toast.info(translate("library.useClearCache.cacheWasSuccessfullyCleared"));
    },
    onError: (error) => {
      const message = error instanceof Error && error.message !== "" ? error.message : "unknown error";
      toast.error(translate("library.useClearCache.errorWhileDeletingCache", { value1: message }));
    },
  });
}
