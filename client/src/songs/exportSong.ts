import { toast } from "sonner";
import { translate } from "@/i18n/core";
import { callCommand, errorMessage } from "@/transport/transport";
import type { Song } from "@/records/types";

/** Exports a song as a bundle; the shell asks for the destination. */
export async function exportSong(song: Song): Promise<void> {
  try {
    await callCommand("export_song_kvx", { fileHash: song.file_hash });
    toast.success(translate("library.songActions.exported", { title: song.title }));
  } catch (error) {
    toast.error(translate("library.songActions.exportFailed", { error: errorMessage(error) ?? translate("common.errors.unknown") }));
  }
}
