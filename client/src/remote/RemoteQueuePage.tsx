// The phone page: the queue editor and remote control for the karaoke session on the desktop.
import { translate } from "@/i18n/core";
import { QueueList } from "@/ui/QueueList";
import { usePlaybackQueue, useQueueEvents } from "@/queries/playbackQueue";
import type { Song } from "@/records/types";
import { RemotePlaybackPanel } from "./RemotePlaybackPanel";
import { RemoteSongSearch } from "./RemoteSongSearch";
import "./remote.css";

export function RemoteQueuePage() {
  useQueueEvents();
  const queue = usePlaybackQueue();
  const add = async (song: Song) => {
    try {
      await queue.add.mutateAsync({ fileHash: song.file_hash, tempo: song.tempo, keyOffset: song.key_offset, addToFront: false });
      return true;
    } catch {
      return false;
    }
  };
  return (
    <main className="remote-page" data-testid="phone-page">
      <header className="remote-header">
        <h1>{translate("remote.queue.title")}</h1>
        <span className="muted">{translate("remote.queue.count", { value1: queue.entries.length })}</span>
      </header>
      <RemoteSongSearch adding={queue.add.isPending} onAdd={add} />
      <div className="remote-queue">
        <QueueList
          entries={queue.entries}
          rowDrag
          disabled={queue.move.isPending || queue.remove.isPending}
          onMove={(id, targetIndex) => queue.move.mutate({ id, targetIndex })}
          onRemove={(id) => queue.remove.mutate(id)}
        />
      </div>
      <RemotePlaybackPanel queueLength={queue.entries.length} clearing={queue.clear.isPending} onClear={() => queue.clear.mutate()} />
    </main>
  );
}
