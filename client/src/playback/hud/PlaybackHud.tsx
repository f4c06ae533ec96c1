// The information and control strip of the player screen. It changes playback only through the
// actions of the transport, the lyrics timeline, the microphones and the themes.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { translate } from "@/i18n/core";
import { colorCss } from "../result/results";
import { ScoreStars } from "@/ui/ScoreStars";
import type { Seconds } from "@/records/types";
import { usePlaybackMicActions, usePlaybackMicState } from "../mic/PlaybackMicContext";
import { usePlaybackThemeActions, usePlaybackThemeState } from "../theme/PlaybackThemeProvider";
import { countdownSeconds, introSkipOffered, lineNavigation, outroSkipOffered } from "../timeline/timeline";
import { usePlaybackTranscriptActions, usePlaybackTranscriptState } from "../timeline/PlaybackTranscriptProvider";
import { usePlaybackTransportActions, usePlaybackTransportState } from "../transport/PlaybackTransportProvider";
import { guideLine, playerDisplayName, stepGuide, themeName, timingNote } from "./hudText";
import { TransportControls, type LineJumps } from "@/ui/TransportControls";

function matches(query: string): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(query).matches;
}

/** Touch points, or a coarse pointer; follows changes of the two media queries. */
export function useTouchDevice(): boolean {
  const read = () => (navigator.maxTouchPoints ?? 0) > 0 || matches("(pointer: coarse)") || matches("(any-pointer: coarse)");
  const [touch, setTouch] = useState(read);
  useEffect(() => {
    const queries = ["(pointer: coarse)", "(any-pointer: coarse)"].map((q) => window.matchMedia(q));
    const onChange = () => setTouch(read());
    for (const q of queries) q.addEventListener?.("change", onChange);
    return () => {
      for (const q of queries) q.removeEventListener?.("change", onChange);
    };
  }, []);
  return touch;
}

/** The line jumps of the transport controls, from the lyrics timeline. */
export function useLineJumps(): LineJumps {
  const { segments } = usePlaybackTranscriptState();
  const { getCurrentTime, seek } = usePlaybackTransportActions();
  return useMemo(
    () => ({
      availability: (t: Seconds) => lineNavigation(segments, t),
      seekBy: (delta: -1 | 1) => {
        const target = lineNavigation(segments, getCurrentTime()).target(delta);
        if (target !== null) seek(target);
      },
    }),
    [getCurrentTime, seek, segments],
  );
}

/** The score shown: null until the microphone first scored, then the singer's score as the
 * result counts it, also while the microphone is not ready (paused, its capture still starting
 * again after a pause, and at the song's end, under the result dialog) and the score still takes
 * in what came before. */
export function useShownScore(score: number | null, rawScore: number): number | null {
  const scored = useRef(false);
  if (score !== null) scored.current = true;
  return scored.current ? rawScore : null;
}

function StickyScore({ score, rawScore, children }: { score: number | null; rawScore: number; children: (shown: number | null) => ReactNode }) {
  return <>{children(useShownScore(score, rawScore))}</>;
}

export function PlaybackHud({
  title,
  artist,
  edge,
  windowControls,
  setGuide,
  finished = false,
}: {
  title: string;
  artist: string;
  edge: "top" | "bottom";
  windowControls: boolean;
  /** The song has ended and its result shows: nothing is left to skip. */
  finished?: boolean;
  /** Applies and saves a guide volume. */
  setGuide: (volume: number) => void;
}) {
  const transport = usePlaybackTransportState();
  const { subscribe, getCurrentTime, seek, handlePause } = usePlaybackTransportActions();
  const transcript = usePlaybackTranscriptState();
  const { handleSkipIntro, handleSkipOutro } = usePlaybackTranscriptActions();
  const mic = usePlaybackMicState();
  const micActions = usePlaybackMicActions();
  const theme = usePlaybackThemeState();
  const themeActions = usePlaybackThemeActions();
  const touch = useTouchDevice();
  const lines = useLineJumps();
  const [touchOpen, setTouchOpen] = useState(false);
  const skipIntro = useRef<HTMLButtonElement | null>(null);
  const skipOutro = useRef<HTMLButtonElement | null>(null);
  const countdown = useRef<HTMLParagraphElement | null>(null);

  const { segments, firstSegmentStart, lastSegmentEnd } = transcript;
  useEffect(() => {
    const countdownAt = (t: Seconds) => {
      const el = countdown.current;
      if (!el) return;
      const seconds = countdownSeconds(segments, t);
      el.hidden = seconds === null;
      el.textContent = seconds === null ? "" : translate("playback.lyrics.nextIn", { seconds });
    };
    const bounds = { firstSegmentStart, lastSegmentEnd };
    countdownAt(getCurrentTime());
    return subscribe((t) => {
      if (skipIntro.current) skipIntro.current.hidden = !introSkipOffered(bounds, t);
      if (skipOutro.current) skipOutro.current.hidden = finished || !outroSkipOffered(bounds, t);
      countdownAt(t);
    });
  }, [finished, firstSegmentStart, getCurrentTime, lastSegmentEnd, segments, subscribe]);
  useEffect(() => {
    if (finished && skipOutro.current) skipOutro.current.hidden = true;
  }, [finished]);
  const soloScore = useShownScore(mic.pitchScore, mic.rawScore);

  const shortcuts = !touch;
  const stockVideo = theme.theme.kind === "pixabay";
  const statusLines: string[] = [];
  if (transport.guideAvailable) statusLines.push(guideLine(transport.guideVolume, shortcuts));
  if (!mic.multiplayer) {
    statusLines.push(translate("playback.hud.micStatus", { status: mic.micUserEnabled ? mic.micName : translate("common.states.off"), shortcut: shortcuts ? " [M/N]" : "" }));
  }
  statusLines.push(translate("playback.hud.monitorStatus", { status: translate(mic.micMonitorUserEnabled ? "common.states.on" : "common.states.off"), shortcut: shortcuts ? " [R]" : "" }));
  const name = themeName(theme.theme, theme.videoFlavor);
  statusLines.push(shortcuts ? translate("playback.hud.themeShortcut", { theme: name, shortcut: stockVideo ? "T/F" : "T" }) : translate("playback.hud.theme", { theme: name }));
  if (shortcuts) statusLines.push(translate("playback.playbackHud.escBack"));
  const note = timingNote(transport.guideAvailable, !mic.multiplayer && mic.micUserEnabled, transcript.transcriptSource);

  return (
    <div className={`playback-hud edge-${edge} ${windowControls ? "with-window-controls" : ""}`} data-testid="hud">
      <div className="hud-left">
        <div className="hud-title clamp-2">{title}</div>
        <div className="hud-artist">{artist}</div>
        <TransportControls duration={transport.duration} subscribe={subscribe} getCurrentTime={getCurrentTime} seek={seek} lines={lines} />
        <p className="hud-countdown" ref={countdown} hidden aria-live="polite" />
        <div className="hud-skips">
          <button ref={skipIntro} type="button" className="hud-skip" hidden onClick={handleSkipIntro}>
            {translate("playback.playbackHud.skipIntro")} ⏎
          </button>
          <button ref={skipOutro} type="button" className="hud-skip" hidden onClick={handleSkipOutro}>
            {translate("playback.playbackHud.skipOutro")} ⏎
          </button>
        </div>
      </div>
      <div className="hud-right">
        {mic.multiplayer ? (
          <ul className="hud-scores" aria-label={translate("playback.playbackHud.playerScores")}>
            {mic.players.map((p) => (
              <li key={p.id}>
                <StickyScore score={p.pitchScore} rawScore={p.rawScore}>
                  {(shown) => (
                    <>
                      <ScoreStars score={shown ?? 0} size="small" />
                      <span>
                        {playerDisplayName(p, mic.players)}: {shown === null ? "--" : shown}
                      </span>
                    </>
                  )}
                </StickyScore>
                <span className="player-dot" style={{ background: colorCss(p.color) }} />
                <span className="sr-only">{translate(p.micReady ? "playback.hud.microphoneReady" : "playback.hud.microphoneUnavailable")}</span>
              </li>
            ))}
          </ul>
        ) : (
          <div className="hud-score">
            <ScoreStars score={soloScore ?? 0} size="large" />
            <span className={soloScore === null || soloScore === 0 ? "score-faint" : "score-bright"}>{soloScore ?? "--"}</span>
          </div>
        )}
        <hr className="hud-divider" />
        <div className="hud-status">
          {statusLines.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
        {touch ? (
          <div className="hud-touch">
            <button type="button" onClick={() => setTouchOpen((o) => !o)}>
              {translate(touchOpen ? "playback.hud.hideControls" : "playback.hud.showControls")}
            </button>
            {touchOpen ? (
              <div className="hud-touch-grid">
                <button type="button" onClick={handlePause}>
                  {translate("common.actions.pause")}
                </button>
                {transport.guideAvailable ? (
                  <>
                    <button type="button" onClick={() => setGuide(transport.guideVolume === 0 ? 0.3 : 0)}>
                      {translate(transport.guideVolume === 0 ? "playback.hud.guideOn" : "playback.hud.guideOff")}
                    </button>
                    <button type="button" onClick={() => setGuide(stepGuide(transport.guideVolume, 0.1))}>
                      {translate("playback.playbackHud.guide")}
                    </button>
                    <button type="button" onClick={() => setGuide(stepGuide(transport.guideVolume, -0.1))}>
                      {translate("playback.playbackHud.guide2")}
                    </button>
                  </>
                ) : null}
                {!mic.multiplayer ? (
                  <>
                    <button type="button" onClick={micActions.toggleMic}>
                      {translate(mic.micUserEnabled ? "playback.hud.micOff" : "playback.hud.micOn")}
                    </button>
                    <button type="button" onClick={micActions.nextMic}>
                      {translate("playback.playbackHud.micSelect")}
                    </button>
                  </>
                ) : null}
                <button type="button" onClick={micActions.toggleMonitoring}>
                  {translate(mic.micMonitorUserEnabled ? "playback.hud.monitorOff" : "playback.hud.monitorOn")}
                </button>
                <button type="button" onClick={themeActions.cycleTheme}>
                  {translate("playback.playbackHud.theme")}
                </button>
                <button type="button" disabled={!stockVideo} onClick={themeActions.cycleFlavor}>
                  {translate("playback.playbackHud.flavor")}
                </button>
              </div>
            ) : null}
          </div>
        ) : null}
      </div>
      {stockVideo ? <div className="hud-credit">{translate("playback.playbackHud.videosByPixabay")}</div> : null}
      {note ? <div className="hud-note">{note}</div> : null}
    </div>
  );
}
