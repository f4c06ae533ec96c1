import { toast } from "sonner";
import { translate } from "@/i18n/core";
import { isDesktopHost } from "@/transport/host";
import { chooseFolder } from "@/transport/hostHelpers";
import { callCommand, errorMessage } from "@/transport/transport";
import type { Song } from "@/records/types";

/** Hands the written bundle to the browser as a download of the remote-control server's asset. */
function download(path: string): void {
  const link = document.createElement("a");
  link.href = `/api/asset?path=${encodeURIComponent(path)}&download=true`;
  link.download = path.split(/[/\\]/).pop() ?? path;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

/**
 * Exports a song as a bundle. On the desktop the user picks the folder it goes to; closing the
 * chooser without a choice is no failure, so nothing is said.
 */
export async function exportSong(song: Song, desktop = isDesktopHost): Promise<void> {
  let destDir: string | null = null;
  if (desktop) {
    destDir = await chooseFolder({ title: translate("library.songDetails.songActions.exportKvx") });
    if (destDir === null) return;
  }
  try {
    const path = await callCommand("export_song_kvx", destDir === null ? { fileHash: song.file_hash } : { fileHash: song.file_hash, destDir });
    const title = translate("library.songActions.exported", { title: song.title });
    if (desktop) toast.success(title, { description: path });
    else {
      download(path);
      toast.success(title);
    }
  } catch (error) {
    toast.error(translate("library.songActions.exportFailed", { error: errorMessage(error) ?? translate("common.errors.unknown") }));
  }
}
