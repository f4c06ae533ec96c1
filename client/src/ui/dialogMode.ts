// The one dialog open over the main window.
import { createStore, useStore } from "./store";
import type { Song } from "@/records/types";

export type CacheTarget = "all" | "videos" | "models";

export type DialogMode =
  | null
  | "exit"
  | "about"
  | "donate"
  | "update"
  | "create-profile"
  | "select-profile"
  | "leaderboards"
  | "folder-source-confirm"
  | "plex-connect"
  | "jellyfin-connect"
  | "navidrome-connect"
  | "remote-control"
  | "bulk-delete-cache"
  | { mode: "edit-lyrics" | "language" | "view-lyrics" | "song-leaderboard"; song: Song }
  | { mode: "clear-cache"; target: CacheTarget };

export const dialogModeStore = createStore<DialogMode>(null);

export const openDialog = (mode: DialogMode) => dialogModeStore.set(mode);
export const closeDialog = () => dialogModeStore.set(null);
export const useDialogMode = () => useStore(dialogModeStore);

