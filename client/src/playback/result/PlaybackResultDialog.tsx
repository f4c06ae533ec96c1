import { Trophy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { translate } from "@/i18n/core";
import { useNavDialog } from "@/nav/useNavDialog";
import { ScoreStars } from "@/ui/ScoreStars";
import type { PlaybackPlayer, ScoreRecord, Song } from "@/records/types";
import { Button, Dialog, Spinner } from "@/ui/kit";
import { usePlayerSetup } from "@/ui/playerSetup";
import { playerDisplayName } from "../hud/hudText";
import { autoContinueSeconds, bestScoresForSong, colorCss, type PlayerResult } from "./results";

/** Confirms this soon after the dialog opens belong to the key that ended the song. */

export function PlaybackResultDialog({
  open,
  song,
  results,
  scores,
  nextPending,
  exitLabel,
  autoContinue,
  onAutoContinueChange,
  onBack,
  onNext,
}: {
  open: boolean;
  song: Song;
  results: PlayerResult[];
  scores: ScoreRecord[];
  nextPending: boolean;
  exitLabel: string;
  autoContinue: boolean;
  onAutoContinueChange: (on: boolean) => void;
  onBack: () => void;
  onNext: ((players?: PlaybackPlayer[]) => void) | undefined;
}) {
  const playerSetup = usePlayerSetup();
  const [setupOpen, setSetupOpen] = useState(false);
  const [countdown, setCountdown] = useState<number | null>(null);
  const fired = useRef(false);
  const multi = results.length > 1;
  const showChangePlayers = multi && onNext !== undefined && playerSetup !== null;

  const counting = open && autoContinue && onNext !== undefined && !setupOpen && !nextPending && !fired.current;
  useEffect(() => {
    if (!counting) {
      setCountdown(null);
      return;
    }
    let left = autoContinueSeconds;
    setCountdown(left);
    const timer = window.setInterval(() => {
      left -= 1;
      setCountdown(left);
      if (left <= 0) {
        window.clearInterval(timer);
        fired.current = true;
        onNext?.();
      }
    }, 1000);
    return () => window.clearInterval(timer);
    // onNext changes identity on every render; the countdown must not restart for that.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [counting]);

  const openSetup = () => {
    setSetupOpen(true);
    playerSetup?.open(
      (players) => {
        setSetupOpen(false);
        onNext?.(players);
      },
      { queuePlayback: true, submitLabel: translate("playback.result.startNextSong"), onClose: () => setSetupOpen(false) },
    );
  };

  // The stops are its buttons and the auto-continue box, in that order; the players' set-up over it
  // has the keys while it is open, and nothing moves while the next song is being prepared.
  const { dialog } = useNavDialog({ open, covered: setupOpen || nextPending, onClose: onBack });

  const board = multi ? [] : bestScoresForSong(scores, song.file_hash);
  const solo = results[0];
  return (
    <Dialog {...dialog} outsideCloses={false} className={multi ? "result-dialog wide" : "result-dialog"} title={song.title} description={song.artist}>
      {multi ? (
        <table className="result-table" aria-label={translate("playback.dialogs.result.multiplayerResults")}>
          <thead>
            <tr>
              <th>#</th>
              <th>{translate("playback.dialogs.result.player")}</th>
              <th>{translate("playback.dialogs.result.score")}</th>
            </tr>
          </thead>
          <tbody>
            {results.map((r, i) => (
              <tr key={r.id} className={i === 0 ? "highlight" : undefined}>
                <td>{i + 1}</td>
                <td>
                  <span className="player-dot" style={{ background: colorCss(r.color) }} /> {playerDisplayName(r, results)}
                  {i === 0 ? (
                    <span className="winner">
                      <Trophy size={14} /> {translate("playback.dialogs.result.winner")}
                    </span>
                  ) : null}
                </td>
                <td>
                  <ScoreStars score={r.score} /> {r.score}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : solo ? (
        <div className="result-solo">
          <div className="result-score" aria-label={translate("playback.result.scoreLabel", { score: solo.score })}>
            {solo.score}
          </div>
          <ScoreStars score={solo.score} size="large" />
          {board.length > 0 ? (
            <>
              <hr />
              <h3>{translate("playback.dialogs.result.bestScores")}</h3>
              <table className="result-table">
                <thead>
                  <tr>
                    <th>#</th>
                    <th>{translate("playback.dialogs.result.profile")}</th>
                    <th>{translate("playback.dialogs.result.score")}</th>
                  </tr>
                </thead>
                <tbody>
                  {board.map((record, i) => (
                    <tr key={record.profile} className={record.profile === solo.profile && record.score === solo.score ? "highlight" : undefined}>
                      <td>{i + 1}</td>
                      <td>{record.profile}</td>
                      <td>{record.score}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </>
          ) : null}
        </div>
      ) : null}
      {countdown !== null ? <p className="result-countdown">{translate("playback.dialogs.result.autoContinueIn", { count: countdown })}</p> : null}
      <div className="dialog-footer result-buttons">
        <Button variant="outline" disabled={nextPending} onClick={onBack}>
          {exitLabel}
        </Button>
        {showChangePlayers ? (
          <Button variant="outline" disabled={nextPending} onClick={openSetup}>
            {translate("playback.dialogs.result.changePlayers")}
          </Button>
        ) : null}
        {onNext ? (
          <Button disabled={nextPending} onClick={() => onNext()}>
            {nextPending ? (
              <>
                <Spinner /> {translate("playback.dialogs.result.preparing")}
              </>
            ) : (
              translate("playback.result.nextSong")
            )}
          </Button>
        ) : null}
        {onNext ? (
          <label className="checkbox">
            <input type="checkbox" checked={autoContinue} disabled={nextPending} onChange={(e) => onAutoContinueChange(e.currentTarget.checked)} />
            {translate("playback.dialogs.result.autoContinue")}
          </label>
        ) : null}
      </div>
    </Dialog>
  );
}
