import { useQuery } from "@tanstack/react-query";
import { X } from "lucide-react";
import { translate } from "@/i18n/core";
import { playbackQueueQuery } from "@/queries/resources";
import { Button } from "@/ui/kit";

/**
 * The queue side panel: the entries in order. Reordering, removal and playing the queue come with
 * the singing-screen work.
 */
export function PlaybackQueuePanel({ onClose }: { onClose: () => void }) {
  const entries = useQuery(playbackQueueQuery()).data ?? [];
  return (
    <section className="panel" aria-label={translate("playbackQueue.queueSidebar.playbackQueue")}>
      <header className="panel-header">
        <h2>{translate("playbackQueue.queueSidebar.playbackQueue")}</h2>
        <Button variant="ghost" size="icon" aria-label={translate("playbackQueue.queueSidebar.closeQueue")} onClick={onClose}>
          <X size={16} />
        </Button>
      </header>
      {entries.length === 0 ? (
        <p className="muted">{translate("playbackQueue.queueList.queueIsEmpty")}</p>
      ) : (
        <ol className="queue-list">
          {entries.map((entry) => (
            <li key={entry.id}>
              <span>{entry.song.title}</span>
              <span className="muted"> — {entry.song.artist}</span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
