import { translate, translatePlural } from "@/i18n/core";
import type { SongsMeta } from "@/records/types";

const serverNames: Partial<Record<string, string>> = { plex: "Plex Media Server", jellyfin: "Jellyfin", navidrome: "Navidrome" };

/**
 * Whether the newest scan has ended with no song counted, and did not fail. The counts alone (0 of
 * 0) are also those of a scan that has not stored anything yet; counts without the scan's state
 * are taken as such.
 */
function scanFoundNothing(meta: SongsMeta): boolean {
  return meta.scanning === false && !meta.scan_error && meta.count === 0 && meta.processed_count === 0;
}

/**
 * What the song list says when it has no song and no filter is in force: once a scan has found
 * nothing, that no playable song was found in the source, and how many files could not be read.
 */
export function emptyLibraryText(meta: SongsMeta | undefined, kind: string | undefined): string {
  if (!meta || !scanFoundNothing(meta)) return translate("library.songList.noSongsDescription");
  const server = kind === undefined ? undefined : serverNames[kind];
  const found =
    kind === "folder"
      ? translate("library.songList.noPlayableSongsInFolder")
      : server !== undefined
        ? translate("library.songList.noPlayableSongsInSource", { source: server })
        : translate("library.songList.noPlayableSongs");
  const count = meta.unreadable_count ?? 0;
  const unreadable = count > 0 ? ` ${translatePlural("library.songList.unreadableFiles", count)}` : "";
  return found + unreadable;
}
