import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Minus, Plus, X } from "lucide-react";
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { translate, type TextKey } from "@/i18n/core";
import { openDialog, useDialogMode } from "@/ui/dialogMode";
import { usePlaybackLauncher } from "@/queries/launcher";
import { BundleBadge, LanguageBadge, SongCover, SongStatusBadge } from "@/ui/songBadges";
import { useActiveProfileBestScores } from "@/queries/library";
import { languageBadge, songDisplayStatus } from "@/records/songs";
import { focusableControls } from "@/nav/intents";
import { useMenuFocus } from "@/nav/MenuFocus";
import { useDialogNavigation } from "@/nav/useDialogNavigation";
import { usePlayerSetup } from "@/ui/playerSetup";
import { useAddToPlaybackQueue } from "@/queries/playbackQueue";
import { preparePlayback } from "@/queries/prepare";
import { ScoreStars } from "@/ui/ScoreStars";
import { profilesQuery } from "@/queries/resources";
import { formatDuration } from "@/ui/format";
import type { AnalysisQueue, PlaybackPlayer, Song } from "@/records/types";
import { Button, Spinner, Tooltip } from "@/ui/kit";
import { keyOffsetLimits, shiftedKey, songCapabilities, stepTempo, tempoLimits } from "@/records/songCapabilities";
import { exportSong } from "./exportSong";
import { runSongAction, useAnalysis } from "./useAnalysis";

interface Action {
  titleKey: TextKey;
  descriptionKey: TextKey;
  run: () => void;
  destructive?: boolean;
  disabled?: boolean;
}

/**
 * The footer sticks over the bottom of the scrolling panel, so a control scrolled just into view
 * can still lie under it, ringed where nobody sees it: such a control is scrolled up to the middle.
 */
function revealAboveFooter(control: HTMLElement, footer: Element | null): void {
  if (!footer || footer.contains(control)) return;
  if (control.getBoundingClientRect().bottom > footer.getBoundingClientRect().top) control.scrollIntoView?.({ block: "center" });
}

export function SongDetailsSidebar({ song, queue, onClose }: { song: Song; queue: AnalysisQueue | undefined; onClose: () => void }) {
  const client = useQueryClient();
  const status = songDisplayStatus(song, queue?.entries[song.file_hash]);
  const caps = songCapabilities(song, status);
  const analysis = useAnalysis();
  const launcher = usePlaybackLauncher();
  const addToQueue = useAddToPlaybackQueue();
  const playerSetup = usePlayerSetup();
  const bestScore = useActiveProfileBestScores().get(song.file_hash);
  const store = useQuery(profilesQuery()).data;
  const hasScores = store?.scores.some((record) => record.song_hash === song.file_hash) ?? false;
  const [tempo, setTempo] = useState(song.tempo);
  const [keyOffset, setKeyOffset] = useState<number>(song.key_offset);
  const [preparing, setPreparing] = useState(false);
  const [adding, setAdding] = useState(false);
  const container = useRef<HTMLElement | null>(null);
  const { state, setFocus } = useMenuFocus();
  const dialog = useDialogMode();

  useEffect(() => {
    if (!caps.waitingForKey) return;
    const timer = window.setInterval(() => void client.invalidateQueries({ queryKey: ["songs"] }), 2000);
    return () => window.clearInterval(timer);
  }, [caps.waitingForKey, client]);

  const navActive = state.active && state.panel === "songDetails" && dialog === null;
  const toList = (close: boolean) => {
    setFocus({ panel: "songList" });
    if (close) onClose();
  };
  const nav = useDialogNavigation({
    open: navActive,
    resetOnOpen: false,
    containerRef: container,
    onBack: () => toList(true),
    onAction: (_segment, slot, intent, { slots }) => {
      if (intent.left && slot === 0) {
        toList(window.innerWidth < 1280);
        return true;
      }
      if (intent.right && slots <= 1) return true;
      return false;
    },
  });

  useEffect(() => {
    const controls = focusableControls(container.current);
    for (const control of controls) control.removeAttribute("data-song-details-focused");
    if (!navActive) return;
    const control = controls[nav.focusedIndex];
    if (!control) return;
    control.setAttribute("data-song-details-focused", "true");
    control.focus({ preventScroll: true });
    control.scrollIntoView?.({ block: "nearest" });
    revealAboveFooter(control, container.current?.querySelector(".details-footer") ?? null);
  }, [navActive, nav.focusedIndex, nav.segments]);

  useEffect(
    () => () => {
      setFocus((s) => (s.panel === "songDetails" ? { panel: "songList" } : {}));
    },
    [setFocus],
  );

  const play = async (players?: PlaybackPlayer[]) => {
    const reserved = launcher.reserveTarget();
    if (reserved === null) return;
    const session = (s: Song) => ({ song: s, queuePlayback: false, ...(players ? { players } : {}) });
    if (tempo === song.tempo && keyOffset === song.key_offset) {
      await launcher.launch(session(song), reserved);
      return;
    }
    setPreparing(true);
    try {
      const prepared = await preparePlayback(song, tempo, keyOffset);
      await launcher.launch(session(prepared), reserved);
    } catch {
      reserved?.close();
    } finally {
      setPreparing(false);
      void client.invalidateQueries({ queryKey: ["songs"] });
    }
  };

  const title = song.title;
  const groups: Action[][] = [];
  if (hasScores) {
    groups.push([
      {
        titleKey: "library.songDetails.actionsSection.leaderboard",
        descriptionKey: "library.songDetails.actionsSection.viewTheBestScoreFromEachProfile",
        run: () => openDialog({ mode: "song-leaderboard", song }),
      },
    ]);
  }
  if (!caps.ready) {
    const group: Action[] = [
      caps.busy
        ? {
            titleKey: "library.songDetails.songActions.cancelAnalysis",
            descriptionKey: "library.songDetails.songActions.stopAnalysisAndRemoveThisDescription",
            destructive: true,
            run: () => void runSongAction(() => analysis.cancelAnalysisOne(song.file_hash), "library.songActions.analysisCancelled", title),
          }
        : {
            titleKey: "library.songDetails.songActions.analyzeSong",
            descriptionKey: "library.songDetails.songActions.prepareLyricsTimingKeyTempoAndStems",
            run: () => void analysis.enqueueOne(song.file_hash),
          },
    ];
    if (song.transcript_source !== "Usdx") {
      group.push({
        titleKey: "library.songDetails.songActions.provideLyrics",
        descriptionKey: "library.songDetails.songActions.pasteTimedLrcOrLyricsToAlign",
        disabled: caps.busy,
        run: () => openDialog({ mode: "edit-lyrics", song }),
      });
    }
    groups.push(group);
  }
  if (caps.canViewLyrics) {
    groups.push([
      {
        titleKey: "library.songDetails.songActions.viewLyrics",
        descriptionKey: "library.songDetails.songActions.showTheLyricsForThisDescription",
        run: () => openDialog({ mode: "view-lyrics", song }),
      },
    ]);
  }
  const lrc = song.transcript_source === "Lrc";
  if (caps.supportsAnalysisActions && lrc) {
    groups.push([
      {
        titleKey: "library.songDetails.songActions.editLyricsLrc",
        descriptionKey: "library.songDetails.songActions.replaceOrReTimeTheProvidedLrc",
        run: () => openDialog({ mode: "edit-lyrics", song }),
      },
      {
        titleKey: "library.songDetails.songActions.analyzeWithAi",
        descriptionKey: "library.songDetails.songActions.replaceTheLrcWithAiDescription",
        run: () => void runSongAction(() => analysis.reanalyzeFull(song.file_hash), "library.songActions.analyzingWithAi", title),
      },
    ]);
  }
  if (caps.supportsAnalysisActions && !lrc) {
    groups.push([
      {
        titleKey: "library.songDetails.songActions.realign",
        descriptionKey: "library.songDetails.songActions.rebuildTimingFromTheCurrentLyrics",
        run: () => void runSongAction(() => analysis.realign(song.file_hash), "library.songActions.realigning", title),
      },
      {
        titleKey: "library.songDetails.songActions.refetchLyricsAlign",
        descriptionKey: "library.songDetails.songActions.fetchFreshLyricsThenRebuildTiming",
        run: () => void runSongAction(() => analysis.reanalyzeTranscript(song.file_hash), "library.songActions.refetchingLyrics", title),
      },
      {
        titleKey: "library.songDetails.songActions.forceTranscribe",
        descriptionKey: "library.songDetails.songActions.ignoreOnlineLyricsAndTranscribeTheVocals",
        run: () => void runSongAction(() => analysis.reanalyzeForceTranscribe(song.file_hash), "library.songActions.forceTranscribing", title),
      },
      {
        titleKey: "library.songDetails.songActions.fullReanalysis",
        descriptionKey: "library.songDetails.songActions.recreateStemsLyricsTimingKeyAndTempo",
        run: () => void runSongAction(() => analysis.reanalyzeFull(song.file_hash), "library.songActions.fullReanalysis", title),
      },
    ]);
    groups.push([
      {
        titleKey: "library.songDetails.songActions.editLyrics",
        descriptionKey: "library.songDetails.songActions.correctTheWordsAndRebuildTheirTiming",
        run: () => openDialog({ mode: "edit-lyrics", song }),
      },
      {
        titleKey: "library.songDetails.songActions.changeLanguage",
        descriptionKey: "library.songDetails.songActions.setTheLanguageAndChooseDescription",
        run: () => openDialog({ mode: "language", song }),
      },
    ]);
  }
  if (caps.supportsAnalysisActions && song.usdx == null) {
    groups.push([
      {
        titleKey: "library.songDetails.songActions.refreshMetadata",
        descriptionKey: "library.songDetails.songActions.reloadTitleArtistAlbumDurationDescription",
        run: () =>
          void runSongAction(() => analysis.refreshMetadata(song.file_hash), "library.songActions.metadataRefreshed", title, "library.songActions.nothingToRefresh"),
      },
    ]);
  }
  if (caps.supportsAnalysisActions) {
    groups.push([
      {
        titleKey: "library.songDetails.songActions.deleteCache",
        descriptionKey: "library.songDetails.songActions.removeEveryGeneratedFileForThisSong",
        destructive: true,
        run: () => void runSongAction(() => analysis.deleteSongCache(song.file_hash), "library.songActions.cacheDeleted", title),
      },
    ]);
  }
  if (caps.canExport) {
    groups.push([
      {
        titleKey: "library.songDetails.songActions.exportKvx",
        descriptionKey: "library.songDetails.songActions.createASingleFileBundleDescription",
        run: () => void exportSong(song),
      },
    ]);
  }

  const badge = languageBadge(song.language);
  const meta: ReactNode[] = [<SongStatusBadge key="s" song={song} status={status} />];
  if (badge) meta.push(<LanguageBadge key="l" language={song.language} />);
  if (caps.bundle) meta.push(<BundleBadge key="b" song={song} />);
  meta.push(<span key="d">{formatDuration(song.duration_secs)}</span>);

  const key = song.key;
  const playDisabled = !caps.ready || preparing;
  return (
    <section className="panel song-details" aria-label={translate("library.songDetails.songDetailsSidebar.songDetails")} ref={container}>
      <header className="details-header">
        <Button variant="ghost" size="icon" className="close" aria-label={translate("library.songDetails.songDetailsHeader.closeSongDetails")} onClick={onClose}>
          <X size={16} />
        </Button>
        <SongCover song={song} size="4rem" eager />
        <div className="details-titles">
          <h2 className="clamp-2">{song.title}</h2>
          <div className="muted">{song.artist.trim() === "" ? translate("library.songDetails.unknownBand") : song.artist}</div>
          <div className="muted">{song.album.trim() === "" ? translate("library.songDetails.unknownAlbum") : song.album}</div>
          {bestScore !== undefined ? <ScoreStars score={bestScore} /> : null}
          <div className="meta-line">
            {meta.map((item, i) => (
              <Fragment key={i}>
                {i > 0 ? <span className="dot">·</span> : null}
                {item}
              </Fragment>
            ))}
          </div>
        </div>
      </header>

      <h3>{translate("library.songDetails.keyTempoSection.keyTempo")}</h3>
      {caps.supportsShifts ? (
        <div className="steppers">
          <Stepper
            titleKey="library.songDetails.shifts.tempo"
            description={translate("library.songDetails.shifts.adjustPlaybackSpeedIn01Steps")}
            value={`${tempo.toFixed(1)}×`}
            decDisabled={preparing || tempo <= tempoLimits.min}
            incDisabled={preparing || tempo >= tempoLimits.max}
            onDec={() => setTempo((t) => stepTempo(t, -tempoLimits.step))}
            onInc={() => setTempo((t) => stepTempo(t, tempoLimits.step))}
          />
          <Stepper
            titleKey="library.songDetails.shifts.key"
            description={key ? translate("library.songDetails.shifts.originalKey", { key }) : translate("library.songDetails.shifts.analyzeToDetectKey")}
            value={key ? shiftedKey(key, keyOffset) : "—"}
            decDisabled={preparing || !key || keyOffset <= keyOffsetLimits.min}
            incDisabled={preparing || !key || keyOffset >= keyOffsetLimits.max}
            onDec={() => setKeyOffset((k) => k - 1)}
            onInc={() => setKeyOffset((k) => k + 1)}
          />
        </div>
      ) : (
        <p className="muted">{translate("library.songDetails.keyTempoSection.keyAndTempoControlsBecomeDescription")}</p>
      )}

      <h3>{translate("common.actions.label")}</h3>
      <div className="action-list">
        {groups.map((group, g) => (
          <Fragment key={g}>
            {g > 0 ? <hr className="separator" /> : null}
            {group.map((action) => (
              <button key={action.titleKey} type="button" className={`action-item ${action.destructive ? "destructive" : ""}`} disabled={action.disabled} onClick={action.run}>
                <span className="action-title">{translate(action.titleKey)}</span>
                <span className="action-description">{translate(action.descriptionKey)}</span>
              </button>
            ))}
          </Fragment>
        ))}
      </div>

      <footer className="details-footer" data-nav-row="">
        <Button disabled={playDisabled} onClick={() => void play()}>
          {preparing ? (
            <>
              <Spinner /> {translate("library.songDetails.songDetailsSidebar.preparingPlayback")}
            </>
          ) : (
            translate("common.actions.play")
          )}
        </Button>
        <Tooltip content={translate("library.songDetails.songDetailsSidebar.playMultiplayer")}>
          <Button variant="secondary" disabled={playDisabled || !playerSetup} onClick={() => playerSetup?.open((players) => void play(players))}>
            {translate("library.songDetails.multiplayerLabel")}
          </Button>
        </Tooltip>
        <Tooltip content={translate("library.songDetails.songDetailsSidebar.addToQueue")}>
          <Button
            variant="outline"
            disabled={!caps.ready || preparing || adding}
            onClick={() => {
              setAdding(true);
              void addToQueue(song, tempo, keyOffset, "bottom").finally(() => setAdding(false));
            }}
          >
            {translate("library.songDetails.addToQueueLabel")}
          </Button>
        </Tooltip>
      </footer>
    </section>
  );
}

function Stepper(props: {
  titleKey: TextKey;
  description: string;
  value: string;
  decDisabled: boolean;
  incDisabled: boolean;
  onDec: () => void;
  onInc: () => void;
}) {
  const label = translate(props.titleKey).toLowerCase();
  return (
    <div className="stepper">
      <div>
        <div className="stepper-title">{translate(props.titleKey)}</div>
        <div className="muted small">{props.description}</div>
      </div>
      <div className="stepper-controls" role="group" aria-label={label} data-nav-row="">
        <Button variant="outline" size="icon" aria-label={translate("common.actions.decreaseLabel", { label })} disabled={props.decDisabled} onClick={props.onDec}>
          <Minus size={14} />
        </Button>
        <span className="stepper-value">{props.value}</span>
        <Button variant="outline" size="icon" aria-label={translate("common.actions.increaseLabel", { label })} disabled={props.incDisabled} onClick={props.onInc}>
          <Plus size={14} />
        </Button>
      </div>
    </div>
  );
}
