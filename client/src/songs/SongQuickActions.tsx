import { ContextMenu } from "radix-ui";
import { ListPlus, Play, Sparkles } from "lucide-react";
import { useContext, useState } from "react";
import { translate } from "@/i18n/core";
import { openDialog } from "@/ui/dialogMode";
import { usePlaybackLauncher } from "@/queries/launcher";
import type { SongDisplayStatus } from "@/records/songs";
import { usePlayerSetup } from "@/ui/playerSetup";
import { useAddToPlaybackQueue } from "@/queries/playbackQueue";
import type { PlaybackPlayer, Song } from "@/records/types";
import { Button, OverlaysDeferred, Tooltip } from "@/ui/kit";
import { maskIcon } from "@/ui/maskIcon";
import { useAnalysis } from "./useAnalysis";

function Menu({ children, items }: { children: React.ReactNode; items: { label: string; onSelect: () => void; disabled?: boolean }[] }) {
  if (useContext(OverlaysDeferred)) return children;
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>{children}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu-content">
          {items.map((item) => (
            <ContextMenu.Item key={item.label} className="menu-item" disabled={item.disabled} onSelect={item.onSelect}>
              {item.label}
            </ContextMenu.Item>
          ))}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

// One element each, in both forms of the actions, so that arming a row changes nothing one sees.
const QueueIcon = maskIcon(ListPlus, 14);
const PlayIcon = maskIcon(Play, 14);
const AnalyzeIcon = maskIcon(Sparkles, 14);

interface QuickActionsProps {
  song: Song;
  status: SongDisplayStatus;
}

/**
 * A song's quick actions. In a row that has not been pointed at or focused yet they are drawn as
 * plain buttons of the same look, labels and states, without the hooks, tooltips and menus behind
 * them: a long list draws many rows a frame while it scrolls. Pointing at the row or focusing one
 * of these buttons mounts the working ones in their place (see `OverlaysDeferred`).
 */
export function SongQuickActions(props: QuickActionsProps) {
  return useContext(OverlaysDeferred) ? <QuickActionsFace {...props} /> : <LiveQuickActions {...props} />;
}

function QuickActionsFace({ song, status }: QuickActionsProps) {
  if (song.is_analyzed) {
    const ready = status.kind === "ready";
    return (
      <div className="quick-actions" role="group" aria-label={translate("library.song.songQuickActions.actionsForValue1", { value1: song.title })}>
        <span>
          <Button variant="outline" size="icon" aria-label={translate("library.quickActions.queueLabel", { title: song.title })} disabled={!ready}>
            <QueueIcon />
          </Button>
        </span>
        <span>
          <Button size="icon" aria-label={translate("library.quickActions.playLabel", { title: song.title })} disabled={!ready}>
            <PlayIcon />
          </Button>
        </span>
      </div>
    );
  }
  return (
    <div className="quick-actions">
      <span>
        <Button variant="outline" size="icon" aria-label={translate("library.quickActions.analyzeLabel", { title: song.title })} aria-busy={status.busy} disabled={status.busy}>
          <AnalyzeIcon />
        </Button>
      </span>
    </div>
  );
}

function LiveQuickActions({ song, status }: QuickActionsProps) {
  const analysis = useAnalysis();
  const addToQueue = useAddToPlaybackQueue();
  const launcher = usePlaybackLauncher();
  const playerSetup = usePlayerSetup();
  const [adding, setAdding] = useState(false);
  const ready = status.kind === "ready";

  const add = async (position: "top" | "bottom") => {
    setAdding(true);
    try {
      await addToQueue(song, song.tempo, song.key_offset, position);
    } finally {
      setAdding(false);
    }
  };
  const play = (players?: PlaybackPlayer[]) => {
    const reserved = launcher.reserveTarget();
    if (reserved === null) return;
    void launcher.launch({ song, queuePlayback: false, ...(players ? { players } : {}) }, reserved);
  };
  const multiplayer = () => playerSetup?.open((players) => play(players));

  if (song.is_analyzed) {
    return (
      <div className="quick-actions" role="group" aria-label={translate("library.song.songQuickActions.actionsForValue1", { value1: song.title })}>
        <Menu
          items={[
            { label: translate("library.song.songQuickActions.addToTop"), onSelect: () => void add("top"), disabled: !ready || adding },
            { label: translate("library.song.songQuickActions.addToBottom"), onSelect: () => void add("bottom"), disabled: !ready || adding },
          ]}
        >
          <span>
            <Tooltip content={translate("library.song.songQuickActions.addToQueueRightClickForPosition")}>
              <Button variant="outline" size="icon" aria-label={translate("library.quickActions.queueLabel", { title: song.title })} disabled={!ready || adding} onClick={() => void add("bottom")}>
                <QueueIcon />
              </Button>
            </Tooltip>
          </span>
        </Menu>
        <Menu
          items={[
            { label: translate("library.song.songQuickActions.singleplayer"), onSelect: () => play(), disabled: !ready },
            { label: translate("library.song.songQuickActions.multiplayer"), onSelect: multiplayer, disabled: !ready || !playerSetup },
          ]}
        >
          <span>
            <Tooltip content={translate("library.song.songQuickActions.playRightClickForMode")}>
              <Button size="icon" aria-label={translate("library.quickActions.playLabel", { title: song.title })} disabled={!ready} onClick={() => play()}>
                <PlayIcon />
              </Button>
            </Tooltip>
          </span>
        </Menu>
      </div>
    );
  }

  const items: { label: string; onSelect: () => void; disabled?: boolean }[] = [{ label: translate("library.song.songQuickActions.analyzeSong"), onSelect: () => void analysis.enqueueOne(song.file_hash), disabled: status.busy }];
  if (song.transcript_source !== "Usdx") {
    items.push({ label: translate("library.song.songQuickActions.provideLyrics"), onSelect: () => openDialog({ mode: "edit-lyrics", song }), disabled: false });
  }
  return (
    <div className="quick-actions">
      <Menu items={items}>
        <span>
          <Tooltip content={translate("library.song.songQuickActions.analyzeRightClickForOptions")}>
            <Button
              variant="outline"
              size="icon"
              aria-label={translate("library.quickActions.analyzeLabel", { title: song.title })}
              aria-busy={status.busy}
              disabled={status.busy}
              onClick={() => void analysis.enqueueOne(song.file_hash)}
            >
              <AnalyzeIcon />
            </Button>
          </Tooltip>
        </span>
      </Menu>
    </div>
  );
}
