import { X } from "lucide-react";
import { translate } from "@/i18n/core";
import { Button } from "@/ui/kit";
import { usePlayerSetup } from "@/ui/playerSetup";
import { QueuePlayButtons } from "@/ui/QueueButtons";
import { QueueList } from "@/ui/QueueList";
import { usePlaybackQueue, usePlayNext, useQueueEvents } from "@/queries/playbackQueue";
import "./player.css";

/** The queue side panel of the desktop: entries to reorder or remove, and the play buttons. */
export function PlaybackQueuePanel({ onClose }: { onClose: () => void }) {
  useQueueEvents();
  const queue = usePlaybackQueue();
  const { playNext, preparing } = usePlayNext();
  const playerSetup = usePlayerSetup();
  const busy = queue.move.isPending || queue.remove.isPending || queue.clear.isPending;
  return (
    <section className="panel queue-panel" aria-label={translate("playbackQueue.queueSidebar.playbackQueue")}>
      <header className="panel-header">
        <h2>{translate("playbackQueue.queueSidebar.playbackQueue")}</h2>
        <Button variant="ghost" size="icon" aria-label={translate("playbackQueue.queueSidebar.closeQueue")} onClick={onClose}>
          <X size={16} />
        </Button>
      </header>
      <div className="queue-scroll">
        <QueueList
          entries={queue.entries}
          disabled={busy}
          onMove={(id, targetIndex) => queue.move.mutate({ id, targetIndex })}
          onRemove={(id) => queue.remove.mutate(id)}
        />
      </div>
      <footer className="queue-footer">
        <QueuePlayButtons
          count={queue.entries.length}
          mainLabel={translate("playbackQueue.queueSidebar.playQueue")}
          preparing={preparing}
          disabled={preparing || queue.clear.isPending || queue.move.isPending}
          multiplayerAvailable={playerSetup !== null}
          onPlay={() => void playNext([])}
          onPlayMultiplayer={() => playerSetup?.open((players) => void playNext(players), { queuePlayback: true })}
          onClear={() => queue.clear.mutate()}
        />
      </footer>
    </section>
  );
}
