// The phone's footer: the play buttons while nothing plays; the settings, the seek bar and the
// command buttons while the desktop plays. Starting playback is the desktop's business: the phone
// only asks, and follows what the desktop publishes.
import { useMutation } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { translate } from "@/i18n/core";
import { TransportControls, type LineJumps } from "@/ui/TransportControls";
import { usePlayerSetup } from "@/ui/playerSetup";
import { QueuePlayButtons } from "@/ui/QueueButtons";
import { offeredCommands, type PlaybackCommand, type PlaybackControl, type PlaybackOptions } from "@/records/playback";
import { callCommand } from "@/transport/transport";
import type { PlaybackPlayer } from "@/records/types";
import { Button } from "@/ui/kit";
import { RemoteClock } from "./remoteClock";
import { useLiveOptions, useLiveProgress, useLiveStatus } from "./remoteQueries";

const sendControl = (control: PlaybackControl) => callCommand("request_playback_control", control as unknown as Record<string, unknown>).catch(() => undefined);

function RemotePlaybackSettings({ options }: { options: PlaybackOptions }) {
  const [open, setOpen] = useState(false);
  const [dragValue, setDragValue] = useState<number | null>(null);
  const percent = dragValue ?? Math.round((options.guideVolume ?? 0) * 100);
  const release = () => {
    if (dragValue === null) return;
    void sendControl({ type: "set-guide-volume", volume: dragValue / 100 });
    setDragValue(null);
  };
  return (
    <section className="remote-settings">
      <Button variant="outline" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {translate("remote.playback.settings")}
      </Button>
      {open ? (
        <div className="remote-settings-body">
          {options.guideAvailable ? (
            <label className="remote-setting">
              <span>{translate("playback.hud.guidePercent", { percent })}</span>
              <input
                type="range"
                min={0}
                max={100}
                step={5}
                value={percent}
                aria-label={translate("remote.playback.guideVocals")}
                onChange={(event) => setDragValue(Number(event.currentTarget.value))}
                onPointerUp={release}
                onKeyUp={release}
                onBlur={release}
              />
            </label>
          ) : null}
          {!options.multiplayer ? (
            <div className="remote-setting">
              <span>{translate("remote.playback.microphone")}</span>
              <select
                aria-label={translate("remote.playback.microphone")}
                value={options.selectedMicId ?? ""}
                onChange={(event) => void sendControl({ type: "select-mic", deviceId: event.currentTarget.value })}
              >
                <option value="" disabled>
                  {translate("remote.playback.defaultMicrophone")}
                </option>
                {options.microphones.map((m) => (
                  <option key={m.deviceId} value={m.deviceId}>
                    {m.label}
                  </option>
                ))}
              </select>
              <Button variant="outline" size="sm" onClick={() => void sendControl({ type: "toggle-mic" })}>
                {translate(options.micEnabled ? "playback.hud.micOff" : "playback.hud.micOn")}
              </Button>
            </div>
          ) : null}
          <div className="remote-setting">
            <span>{translate("remote.playback.monitoring")}</span>
            <Button variant="outline" size="sm" onClick={() => void sendControl({ type: "toggle-monitoring" })}>
              {translate(options.micMonitorEnabled ? "playback.hud.monitorOff" : "playback.hud.monitorOn")}
            </Button>
          </div>
          <label className="remote-setting">
            <span>{translate("remote.playback.theme")}</span>
            <select value={options.themeKey} onChange={(event) => void sendControl({ type: "select-theme", key: event.currentTarget.value })}>
              {options.themes.map((t) => (
                <option key={t.key} value={t.key}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          <label className="remote-setting">
            <span>{translate("remote.playback.flavor")}</span>
            <select
              value={options.flavorKey}
              disabled={!options.flavorAvailable}
              onChange={(event) => void sendControl({ type: "select-flavor", key: event.currentTarget.value })}
            >
              {options.flavors.map((f) => (
                <option key={f.key} value={f.key}>
                  {f.label}
                </option>
              ))}
            </select>
          </label>
        </div>
      ) : null}
    </section>
  );
}

export function RemotePlaybackPanel({ queueLength, clearing, onClear }: { queueLength: number; clearing: boolean; onClear: () => void }) {
  const status = useLiveStatus().data;
  const progress = useLiveProgress().data;
  const options = useLiveOptions().data;
  const playerSetup = usePlayerSetup();
  const [clock] = useState(() => new RemoteClock());
  useEffect(() => () => clock.dispose(), [clock]);
  useEffect(() => {
    if (progress) clock.update(progress);
  }, [clock, progress]);

  const play = useMutation({ mutationFn: (players: PlaybackPlayer[]) => callCommand("request_queue_playback", { players }) });
  const command = useMutation({ mutationFn: (c: PlaybackCommand) => callCommand("request_playback_command", { command: c }) });

  const seek = (seconds: number) => {
    clock.seek(seconds);
    void sendControl({ type: "seek", positionMs: Math.round(seconds * 1000) });
  };
  const previousMs = progress?.previousLineMs ?? null;
  const nextMs = progress?.nextLineMs ?? null;
  const lines = useMemo<LineJumps>(
    () => ({
      availability: () => ({ previous: previousMs !== null, next: nextMs !== null }),
      seekBy: (delta) => {
        const target = delta < 0 ? previousMs : nextMs;
        if (target !== null) seek(target / 1000);
      },
    }),
    // seek only touches the clock, which never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [nextMs, previousMs],
  );

  if (!status || !status.active) {
    return (
      <footer className="remote-panel">
        <QueuePlayButtons
          count={queueLength}
          large
          mainLabel={translate("remote.queue.playQueue")}
          preparing={play.isPending}
          disabled={play.isPending || clearing || !status}
          multiplayerAvailable={playerSetup !== null}
          onPlay={() => play.mutate([])}
          onPlayMultiplayer={() => playerSetup?.open((players) => play.mutate(players), { queuePlayback: true, remote: true })}
          onClear={onClear}
        />
      </footer>
    );
  }

  const duration = (progress?.durationMs ?? 0) / 1000;
  return (
    <footer className="remote-panel">
      {options?.songTitle ? <p className="remote-now-playing">{options.songTitle}</p> : null}
      {options && options.themeKey !== "" ? <RemotePlaybackSettings options={options} /> : null}
      <TransportControls duration={duration} subscribe={clock.subscribe} getCurrentTime={clock.getCurrentTime} seek={seek} lines={lines} />
      <div className="remote-commands">
        {offeredCommands(status).map((c) => (
          <Button key={c.command} variant={c.command === "exit" ? "outline" : "default"} disabled={command.isPending} onClick={() => command.mutate(c.command)}>
            {translate(c.labelKey)}
          </Button>
        ))}
        {progress?.skipIntro ? (
          <Button variant="outline" disabled={command.isPending} onClick={() => void sendControl({ type: "skip-intro" })}>
            {translate("playback.playbackHud.skipIntro")}
          </Button>
        ) : null}
        {progress?.skipOutro ? (
          <Button variant="outline" disabled={command.isPending} onClick={() => void sendControl({ type: "skip-outro" })}>
            {translate("playback.playbackHud.skipOutro")}
          </Button>
        ) : null}
      </div>
    </footer>
  );
}
