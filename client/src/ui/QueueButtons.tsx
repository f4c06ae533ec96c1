// The queue's play buttons: play the front entry, play it with a lineup, or clear the queue.
import { Trash2, Users } from "lucide-react";
import { useState } from "react";
import { translate, translatePlural } from "@/i18n/core";
import { Button, Dialog, Spinner } from "./kit";
import "./queue.css";

export function QueuePlayButtons({
  count,
  mainLabel,
  preparing,
  disabled,
  multiplayerAvailable,
  large = false,
  onPlay,
  onPlayMultiplayer,
  onClear,
}: {
  count: number;
  mainLabel: string;
  preparing: boolean;
  disabled: boolean;
  multiplayerAvailable: boolean;
  large?: boolean;
  onPlay: () => void;
  onPlayMultiplayer: () => void;
  onClear: () => void;
}) {
  const [confirming, setConfirming] = useState(false);
  const off = disabled || count === 0;
  return (
    <div className={`queue-play ${large ? "large" : ""}`}>
      <Button className="queue-play-main" disabled={off} onClick={onPlay}>
        {preparing ? (
          <>
            <Spinner /> {translate("playbackQueue.queueSidebar.preparingPlayback")}
          </>
        ) : (
          mainLabel
        )}
      </Button>
      <Button
        variant="outline"
        size="icon"
        aria-label={translate("playbackQueue.queueSidebar.playQueueInMultiplayer")}
        disabled={off || !multiplayerAvailable}
        onClick={onPlayMultiplayer}
      >
        <Users size={16} />
      </Button>
      <Button variant="outline" size="icon" aria-label={translate("playbackQueue.queueSidebar.clearPlaybackQueue")} disabled={off} onClick={() => setConfirming(true)}>
        <Trash2 size={16} />
      </Button>
      {/* Its buttons keep the keyboard: the browser's focus is its ring, Return and Space press it. */}
      <Dialog
        open={confirming}
        onOpenChange={setConfirming}
        passthrough
        onEscape={() => setConfirming(false)}
        title={translate("playbackQueue.queueSidebar.clearPlaybackQueue2")}
        description={translatePlural("playbackQueue.clearDescription", count)}
        footer={
          <>
            <Button variant="outline" onClick={() => setConfirming(false)}>
              {translate("common.actions.cancel")}
            </Button>
            <Button
              variant="destructive"
              onClick={() => {
                setConfirming(false);
                onClear();
              }}
            >
              {translate("playbackQueue.queueSidebar.clearQueue")}
            </Button>
          </>
        }
      />
    </div>
  );
}
