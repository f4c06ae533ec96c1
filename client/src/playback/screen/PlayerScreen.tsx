// The singing screen: one song of a session with its lyrics over a background, answering keys,
// the gamepad and what the phones ask, and mirroring its state for them.
import { FocusScope } from "@radix-ui/react-focus-scope";
import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from "react";
import { translate } from "@/i18n/core";
import { useNavIntent } from "@/nav/NavInput";
import { configQuery } from "@/queries/resources";
import { useConfigMutation } from "@/queries/config";
import { coverImageUrl } from "@/transport/hostHelpers";
import { isDesktopHost } from "@/transport/host";
import { callCommand, listenEvent, sendCommandBeacon } from "@/transport/transport";
import type { AppConfig, PlaybackSession } from "@/records/types";
import { Button, Spinner } from "@/ui/kit";
import { stepGuide, toggleGuide } from "../hud/hudText";
import { PlaybackHud } from "../hud/PlaybackHud";
import { LyricsDisplay, clampScale, lyricsLayout } from "../lyrics/LyricsDisplay";
import type { PitchGraphProps, PlaybackClock, PlaybackMicProviderProps } from "@/records/playbackMic";
import { playbackMic, PlaybackMicStandIn, usePlaybackMicActions, usePlaybackMicState } from "../mic/PlaybackMicContext";
import { useQueueEvents } from "@/queries/playbackQueue";
import { themeKey } from "@/records/themes";
import { idleProgress, idleStatus, offeredCommands, type PlaybackCommand, type PlaybackControl, type PlaybackStatus } from "@/records/playback";
import { PlaybackResultDialog } from "../result/PlaybackResultDialog";
import { usePlaybackResult } from "../result/usePlaybackResult";
import { PlaybackBackground, type BackgroundDrawers } from "../theme/PlaybackBackground";
import { PlaybackThemeProvider, usePlaybackThemeActions, usePlaybackThemeState } from "../theme/PlaybackThemeProvider";
import { introSkipTarget, outroSkipOffered } from "../timeline/timeline";
import { PlaybackTranscriptProvider, usePlaybackTranscriptActions, usePlaybackTranscriptState } from "../timeline/PlaybackTranscriptProvider";
import { clampTo } from "@/ui/TransportControls";
import { PlaybackTransportProvider, usePlaybackTransportActions, usePlaybackTransportState } from "../transport/PlaybackTransportProvider";
import type { StemPlayerEnvironment } from "../engine/stemPlayer";
import { playbackOptions, progressAt, progressIntervalMs, progressKey } from "./mirror";
import "../player.css";
import { LayerBoundary } from "./LayerBoundary";
import { PlaybackStartupProvider, usePlaybackStartupActions, usePlaybackStartupState } from "./PlaybackStartupProvider";

/** The microphone work the app shell plugs into the screen; without it nobody is heard or scored. */
export interface PlayerScreenMicrophones {
  Provider: ComponentType<PlaybackMicProviderProps>;
  PitchGraph: ComponentType<PitchGraphProps>;
}

const num = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

function LoadingCover({ session }: { session: PlaybackSession }) {
  const cover = coverImageUrl(session.song.album_art_path);
  return (
    <div className="loading-cover" data-testid="loading-cover">
      <div className="loading-glow" />
      <div className="loading-disc one" />
      <div className="loading-disc two" />
      <div className="loading-content">
        {cover ? <img src={cover} alt="" className="loading-art" /> : null}
        <h1>{session.song.title}</h1>
        <p>{session.song.artist}</p>
        <Spinner />
      </div>
    </div>
  );
}

function PauseOverlay({ status, onCommand }: { status: PlaybackStatus; onCommand: (c: PlaybackCommand) => void }) {
  const commands = offeredCommands(status);
  const [focus, setFocus] = useState(commands.length - 1);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  useNavIntent((intent) => {
    const at = Math.min(focus, commands.length - 1);
    const next = intent.left || intent.up ? Math.max(0, at - 1) : intent.right || intent.down ? Math.min(commands.length - 1, at + 1) : at;
    // Confirm presses the ringed button, as a click on it would.
    if (intent.confirm) buttons.current[at]?.click();
    else setFocus(next);
    // The key took the browser's focus away: it goes back to the ringed button.
    buttons.current[next]?.focus({ preventScroll: true });
  });
  // The question takes the keyboard on its ringed button; Tab stays on its buttons, the screen's
  // controls under it out of reach, and the ring goes where Tab goes, so that confirm presses the
  // button that shows it.
  return (
    <FocusScope
      asChild
      trapped
      loop
      onMountAutoFocus={(event) => {
        event.preventDefault();
        buttons.current[focus]?.focus({ preventScroll: true });
      }}
    >
      <div className="pause-overlay" role="dialog" aria-modal aria-label={translate("playback.pauseOverlay.paused")}>
        <div className="pause-box">
          <h2>{translate("playback.pauseOverlay.paused")}</h2>
          <p>{translate("playback.pauseOverlay.exitingNowWonAposTDescription")}</p>
          <div className="pause-buttons">
            {commands.map((c, i) => (
              <Button
                key={c.command}
                ref={(button) => {
                  buttons.current[i] = button;
                }}
                variant={c.command === "resume" ? "default" : "outline"}
                focused={i === focus}
                onFocus={() => setFocus(i)}
                onClick={() => onCommand(c.command)}
              >
                {translate(c.labelKey)}
              </Button>
            ))}
          </div>
        </div>
      </div>
    </FocusScope>
  );
}

function useGuideSetter() {
  const { setGuideVolume } = usePlaybackTransportActions();
  const { mutate } = useConfigMutation();
  return useCallback(
    (volume: number) => {
      const v = Math.min(1, Math.max(0, volume));
      setGuideVolume(v);
      mutate({ guide_volume: v });
    },
    [mutate, setGuideVolume],
  );
}

function Screen({
  session,
  sessionPlayback,
  config,
  PitchGraph,
  backgrounds,
}: {
  session: PlaybackSession;
  sessionPlayback: boolean;
  config: AppConfig | undefined;
  PitchGraph: ComponentType<PitchGraphProps> | null;
  backgrounds: BackgroundDrawers;
}) {
  const transport = usePlaybackTransportState();
  const actions = usePlaybackTransportActions();
  const transcript = usePlaybackTranscriptState();
  const transcriptActions = usePlaybackTranscriptActions();
  const mic = usePlaybackMicState();
  const micActions = usePlaybackMicActions();
  const theme = usePlaybackThemeState();
  const themeActions = usePlaybackThemeActions();
  const { started } = usePlaybackStartupState();
  const { markBackgroundReady } = usePlaybackStartupActions();
  const currentThemeKey = themeKey(theme.theme);
  const setGuide = useGuideSetter();
  const { mutate: saveConfig } = useConfigMutation();
  useQueueEvents();
  const players = useMemo(() => session.players ?? [], [session.players]);
  const result = usePlaybackResult(session.song, session.queuePlayback === true, players);
  const layout = lyricsLayout(config);
  const edge = layout.vertical === "top" ? "bottom" : "top";

  const status = useMemo<PlaybackStatus>(
    () => ({ active: true, paused: transport.paused, finished: result.open, hasNext: result.next !== undefined, sessionPlayback }),
    [result.next, result.open, sessionPlayback, transport.paused],
  );
  const statusRef = useRef(status);
  statusRef.current = status;

  // ---- commands and controls ---------------------------------------------------------------

  const runCommand = useCallback(
    (command: PlaybackCommand) => {
      if (command === "pause") actions.handlePause();
      else if (command === "resume") actions.handleContinue();
      else if (command === "next") result.next?.();
      else actions.handleExit();
    },
    [actions, result],
  );
  const runControl = useCallback(
    (control: PlaybackControl) => {
      switch (control.type) {
        case "seek":
          actions.seek(clampTo(control.positionMs / 1000, transport.duration));
          break;
        case "skip-intro": {
          const target = introSkipTarget(transcript.segments);
          if (target !== null) actions.seek(target);
          break;
        }
        case "skip-outro":
          transcriptActions.handleSkipOutro();
          break;
        case "set-guide-volume":
          setGuide(control.volume);
          break;
        case "toggle-mic":
          micActions.toggleMic();
          break;
        case "select-mic":
          micActions.selectMic(control.deviceId);
          break;
        case "toggle-monitoring":
          micActions.toggleMonitoring();
          break;
        case "select-theme":
          themeActions.selectTheme(control.key);
          break;
        case "select-flavor":
          themeActions.selectFlavor(control.key);
          break;
      }
    },
    [actions, micActions, setGuide, themeActions, transcript.segments, transcriptActions, transport.duration],
  );
  const handlers = useRef({ runCommand, runControl });
  handlers.current = { runCommand, runControl };
  useEffect(() => {
    let live = true;
    const offs: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then((off) => {
        if (live) offs.push(off);
        else off();
      });
    keep(
      listenEvent<{ command?: unknown } | null>("playback-command-requested", ({ payload }) => {
        const c = payload?.command;
        if (c === "pause" || c === "resume" || c === "next" || c === "exit") handlers.current.runCommand(c);
      }),
    );
    keep(
      listenEvent<PlaybackControl | null>("playback-control-requested", ({ payload }) => {
        if (payload && typeof payload === "object" && typeof payload.type === "string") handlers.current.runControl(payload);
      }),
    );
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, []);

  // ---- mirroring for the phones ------------------------------------------------------------

  const statusJson = JSON.stringify(status);
  useEffect(() => {
    callCommand("set_playback_status", JSON.parse(statusJson) as PlaybackStatus).catch(() => undefined);
  }, [statusJson]);
  useEffect(() => {
    const idle = () => sendCommandBeacon("set_playback_status", idleStatus);
    // A window that goes away without unmounting the player still leaves the phones idle.
    window.addEventListener("pagehide", idle);
    return () => {
      window.removeEventListener("pagehide", idle);
      callCommand("set_playback_status", idleStatus).catch(() => undefined);
      callCommand("set_playback_progress", idleProgress).catch(() => undefined);
    };
  }, []);

  const { subscribe, getCurrentTime } = actions;
  const lines = transcript.segments;
  const playing = transport.isPlaying;
  const duration = transport.duration;
  const lastKey = useRef("");
  const lastTickSend = useRef(0);
  useEffect(() => {
    const send = (t: number, fromTick: boolean) => {
      const progress = progressAt(t, { status: statusRef.current, playing, duration, lines });
      const key = progressKey(progress);
      const changed = key !== lastKey.current;
      if (fromTick && !changed && playing && performance.now() - lastTickSend.current < progressIntervalMs) return;
      if (fromTick) lastTickSend.current = performance.now();
      lastKey.current = key;
      callCommand("set_playback_progress", progress).catch(() => undefined);
    };
    send(getCurrentTime(), false);
    return subscribe((t) => send(t, true));
  }, [duration, getCurrentTime, lines, playing, statusJson, subscribe]);

  const optionsJson = JSON.stringify(playbackOptions({ guideVolume: transport.guideVolume, guideAvailable: transport.guideAvailable, mic, theme, songTitle: session.song.title }));
  useEffect(() => {
    callCommand("set_playback_options", JSON.parse(optionsJson) as Record<string, unknown>).catch(() => undefined);
  }, [optionsJson]);

  // ---- keys ----------------------------------------------------------------------------------

  const keyState = useRef({ transport, mic, result, theme });
  keyState.current = { transport, mic, result, theme };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { transport: tr, mic: m, result: r } = keyState.current;
      if (r.open) return;
      if (event.key === " ") {
        event.preventDefault();
        if (tr.paused) actions.handleContinue();
        else actions.handlePause();
        return;
      }
      if (tr.paused || event.ctrlKey || event.metaKey || event.altKey) return;
      const key = event.key.toLowerCase();
      const guide = (v: number) => tr.guideAvailable && setGuide(v);
      if (key === "g") guide(toggleGuide(tr.guideVolume));
      else if (key === "=" || key === "+") guide(stepGuide(tr.guideVolume, 0.1));
      else if (key === "-") guide(stepGuide(tr.guideVolume, -0.1));
      else if (key === "t") themeActions.cycleTheme();
      else if (key === "f") themeActions.cycleFlavor();
      else if (key === "m" && !m.multiplayer) micActions.toggleMic();
      else if (key === "n" && !m.multiplayer) micActions.nextMic();
      else if (key === "r") micActions.toggleMonitoring();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [actions, micActions, setGuide, themeActions]);

  useNavIntent((intent) => {
    const { transport: tr, result: r } = keyState.current;
    if (r.open) return;
    if (intent.back) {
      if (tr.paused) actions.handleContinue();
      else actions.handlePause();
    } else if (intent.confirm && !tr.paused && tr.isReady) {
      const t = getCurrentTime();
      const target = introSkipTarget(lines);
      const bounds = { firstSegmentStart: transcript.firstSegmentStart, lastSegmentEnd: transcript.lastSegmentEnd };
      if (target !== null && t < target) actions.seek(target);
      else if (outroSkipOffered(bounds, t)) transcriptActions.handleSkipOutro();
    }
  });

  // A pause asked while the song loads shows once the loading cover is gone, not over its title.
  const pauseOpen = transport.paused && started && !result.open;
  return (
    <div className="player-screen" data-testid="player">
      {/* Without its background the song still starts; a new theme tries again. */}
      <LayerBoundary layer="background" resetKeys={[currentThemeKey]} onError={() => markBackgroundReady(currentThemeKey)}>
        <PlaybackBackground drawers={backgrounds} />
      </LayerBoundary>
      <LayerBoundary layer="HUD">
        <PlaybackHud title={session.song.title} artist={session.song.artist} edge={edge} windowControls={sessionPlayback && isDesktopHost} setGuide={setGuide} finished={result.open} />
      </LayerBoundary>
      {PitchGraph && !(theme.theme.kind === "shader" && theme.theme.id === "pitch-guide") ? (
        <LayerBoundary layer="pitch graph">
          <PitchGraph mic={mic} edge={edge} scale={clampScale(config?.pitch_graph_scale)} />
        </LayerBoundary>
      ) : null}
      <LayerBoundary layer="lyrics">
        <LyricsDisplay lines={lines} layout={layout} />
      </LayerBoundary>
      {started ? null : <LoadingCover session={session} />}
      {pauseOpen ? <PauseOverlay status={status} onCommand={runCommand} /> : null}
      <PlaybackResultDialog
        open={result.open}
        song={session.song}
        results={result.results}
        scores={result.scores}
        nextPending={result.nextPending}
        exitLabel={translate(sessionPlayback ? "playback.actions.exitPlayback" : "playback.actions.backToMenu")}
        autoContinue={config?.auto_continue_queue === true}
        onAutoContinueChange={(on) => saveConfig({ auto_continue_queue: on })}
        onBack={result.back}
        onNext={result.next}
      />
    </div>
  );
}

/** Hands the microphone provider the song's clock and publishes what it answers. */
function MicSlot({
  Provider,
  config,
  players,
  children,
}: {
  Provider: ComponentType<PlaybackMicProviderProps>;
  config: AppConfig | undefined;
  players: PlaybackMicProviderProps["players"];
  children: ReactNode;
}) {
  const { isReady, isPlaying, paused, duration } = usePlaybackTransportState();
  // Scoring follows the audio clock, each 33 ms of it, however late a frame comes.
  const { subscribeTicks: subscribe, getScoringBuffer } = usePlaybackTransportActions();
  const clock = useMemo<PlaybackClock>(
    () => ({ isReady, isPlaying, paused, duration, subscribe, getScoringBuffer }),
    [isReady, isPlaying, paused, duration, subscribe, getScoringBuffer],
  );
  return (
    <Provider config={config} players={players} clock={clock}>
      {(state, actions) => (
        <playbackMic.Provider state={state} actions={actions}>
          {children}
        </playbackMic.Provider>
      )}
    </Provider>
  );
}

/** The provider stack and the screen; its key (the session's identity) restarts all of it. */
export function PlayerScreen({
  session,
  sessionPlayback,
  environment,
  microphones,
  backgrounds,
}: {
  session: PlaybackSession;
  sessionPlayback: boolean;
  environment?: StemPlayerEnvironment;
  microphones?: PlayerScreenMicrophones;
  /** What the screen draws behind the lyrics, by background kind. */
  backgrounds: BackgroundDrawers;
}) {
  const settings = useQuery(configQuery());
  const config = settings.data;
  const players = useMemo(() => session.players ?? [], [session.players]);
  // The volumes are read once: wait for the settings (a failed load plays with the defaults).
  if (settings.isPending) return null;
  return (
    <PlaybackTransportProvider
      fileHash={session.song.file_hash}
      guideVolume={num(config?.guide_volume, 0.3)}
      masterVolume={num(config?.master_volume, 1)}
      environment={environment}
    >
      <PlaybackThemeProvider song={session.song} config={config}>
        <MicSlot Provider={microphones?.Provider ?? PlaybackMicStandIn} config={config} players={players}>
          <PlaybackTranscriptProvider fileHash={session.song.file_hash}>
            <PlaybackStartupProvider>
              <Screen session={session} sessionPlayback={sessionPlayback} config={config} PitchGraph={microphones?.PitchGraph ?? null} backgrounds={backgrounds} />
            </PlaybackStartupProvider>
          </PlaybackTranscriptProvider>
        </MicSlot>
      </PlaybackThemeProvider>
    </PlaybackTransportProvider>
  );
}
