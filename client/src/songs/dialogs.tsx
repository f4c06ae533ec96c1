import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { translate } from "@/i18n/core";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { songLanguages } from "@/records/songs";
import { useNavDialog } from "@/nav/useNavDialog";
import { callCommand, errorMessage } from "@/transport/transport";
import type { Song } from "@/records/types";
import { Button, Dialog, Select, Spinner } from "@/ui/kit";
import { useSelectFolderSource } from "@/queries/librarySource";
import { analysisErrorToast } from "./useAnalysis";

type Mode = "force" | "realign";

/**
 * Re-processes one song in another language. It waits for the command's answer and shows a
 * failure, so a refused request is not mistaken for one that was queued.
 */
export function ChangeLanguageDialog() {
  const mode = useDialogMode();
  const song = mode && typeof mode === "object" && mode.mode === "language" ? mode.song : null;
  const open = song !== null && typeof song.language === "string" && song.language !== "";
  const client = useQueryClient();
  const [language, setLanguage] = useState<string | null>(null);
  const [analysisMode, setAnalysisMode] = useState<Mode>("force");
  const [sending, setSending] = useState(false);
  const [source, setSource] = useState<string | null>(null);

  if (open && song.language !== source) {
    setSource(song.language);
    setLanguage(song.language);
    setAnalysisMode("force");
  }

  const disabled = sending || !language || (analysisMode === "force" && language === song?.language);
  const submit = async () => {
    if (!song || !language || disabled) return;
    const target = { kind: "hashes" as const, hashes: [song.file_hash] };
    setSending(true);
    try {
      if (analysisMode === "realign") await callCommand("realign", { target, language });
      else await callCommand("reanalyze_transcript", { target, language });
      closeDialog();
    } catch (error) {
      void analysisErrorToast(error);
    } finally {
      setSending(false);
      for (const key of ["menu", "songs", "songs-meta", "analysis-queue"]) void client.invalidateQueries({ queryKey: [key] });
    }
  };
  const { dialog } = useNavDialog({ open });

  return (
    <Dialog
      {...dialog}
      title={translate("lyrics.language.selectLanguage")}
      footer={
        <>
          <Button variant="outline" onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button disabled={disabled} onClick={() => void submit()}>
            {sending ? <Spinner /> : null}
            {translate("lyrics.language.select")}
          </Button>
        </>
      }
    >
      <div className="form-row">
        <span>{translate("settings.language.label")}</span>
        <Select
          label={translate("settings.language.label")}
          placeholder={translate("lyrics.language.selectLanguage2")}
          value={language ?? undefined}
          options={songLanguages.map((l) => ({ value: l.code, label: translate(l.nameKey) }))}
          onValueChange={setLanguage}
        />
      </div>
      <div className="form-row">
        <span>{translate("lyrics.language.mode")}</span>
        <Select
          label={translate("lyrics.language.mode")}
          value={analysisMode}
          options={[
            { value: "force", label: translate("lyrics.language.forceTranscript") },
            { value: "realign", label: translate("lyrics.language.realignSavedLyrics") },
          ]}
          onValueChange={(value) => setAnalysisMode(value as Mode)}
        />
      </div>
    </Dialog>
  );
}

export function ViewLyricsDialog() {
  const mode = useDialogMode();
  const song = mode && typeof mode === "object" && mode.mode === "view-lyrics" ? mode.song : null;
  const [result, setResult] = useState<{ hash: string; lines?: string[]; error?: string } | null>(null);
  const hash = song?.file_hash ?? null;

  useEffect(() => {
    if (!hash) return;
    let live = true;
    callCommand("load_transcript", { fileHash: hash })
      .then((transcript) => {
        const lines = (transcript?.segments ?? []).map((s) => (typeof s.text === "string" ? s.text.trim() : "")).filter((t) => t !== "");
        if (live) setResult({ hash, lines });
      })
      .catch((error: unknown) => {
        if (live) setResult({ hash, error: errorMessage(error) ?? translate("common.errors.unknown") });
      });
    return () => {
      live = false;
    };
  }, [hash]);

  const { dialog } = useNavDialog({ open: song !== null });
  const shown = result && result.hash === hash ? result : null;
  return (
    <Dialog
      {...dialog}
      title={translate("lyrics.viewLyrics.lyrics")}
      description={song ? `${song.title} — ${song.artist}` : ""}
      footer={
        <Button variant="outline" onClick={closeDialog}>
          {translate("common.actions.close")}
        </Button>
      }
    >
      <div className="lyrics-box">
        {!shown ? (
          <p>{translate("lyrics.viewLyrics.loading")}</p>
        ) : shown.error !== undefined ? (
          <p className="error-text">{translate("lyrics.viewLyrics.couldnTLoadLyricsValue1", { value1: shown.error })}</p>
        ) : shown.lines && shown.lines.length > 0 ? (
          shown.lines.map((line, i) => <p key={i}>{line}</p>)
        ) : (
          <p>{translate("lyrics.viewLyrics.noLyricsAvailableForThisSong")}</p>
        )}
      </div>
    </Dialog>
  );
}

export function FolderSourceConfirmDialog() {
  const open = useDialogMode() === "folder-source-confirm";
  const select = useSelectFolderSource();
  const choose = () => {
    closeDialog();
    select.mutate();
  };
  const { dialog } = useNavDialog({ open });
  return (
    <Dialog
      {...dialog}
      title={translate("sources.sourceChangeWarning.changeDataSource")}
      description={translate("sources.sourceChangeWarning.dataSourceChangeClearsLibrary")}
      footer={
        <>
          <Button variant="outline" onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button variant="destructive" onClick={choose}>
            {translate("sources.sourceChangeWarning.chooseFolder")}
          </Button>
        </>
      }
    />
  );
}

export type { Song };
