import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { z } from "zod";
import { links } from "@/ui/links";
import { translate, translatePlural, type TextKey } from "@/i18n/core";
import { TranslatedText, useLanguage } from "@/i18n/react";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { useNavDialog } from "@/nav/useNavDialog";
import { openExternalLink } from "@/transport/hostHelpers";
import { callCommand } from "@/transport/transport";
import type { Song } from "@/records/types";
import { Button, Dialog, Spinner } from "@/ui/kit";
import { errorToast } from "@/ui/toast";
import { candidatePlainText, editorFlags, formatCandidateDuration, linesToLrc, normalizeLines, saveLabelKey, saveRoute, type TimingChoice } from "./lrc";

/** The editor's start text: the lyrics file (as LRC when it has windows), else the transcript. */
export async function loadEditorLyrics(hash: string): Promise<string> {
  const file = await callCommand("load_lyrics", { fileHash: hash });
  if (file && Array.isArray(file.lines) && file.lines.length > 0) {
    return file.windows ? linesToLrc(file.lines, file.windows) : file.lines.join("\n");
  }
  try {
    const transcript = await callCommand("load_transcript", { fileHash: hash });
    return (transcript?.segments ?? [])
      .map((s) => (typeof s.text === "string" ? s.text.trim() : ""))
      .filter((t) => t !== "")
      .join("\n");
  } catch {
    return "";
  }
}

// Built on first use, not as the page's script is first run.
const sidecarSchema = z.lazy(() => z.object({ text: z.string(), file_name: z.string(), kind: z.enum(["lrc", "elrc"]) }).nullable());

const lyricsQuery = (hash: string | null) =>
  queryOptions({ queryKey: ["lyrics", hash], queryFn: () => loadEditorLyrics(hash!), enabled: hash !== null, staleTime: Infinity });
const lrclibQuery = (hash: string | null) =>
  queryOptions({ queryKey: ["lrclib", hash], queryFn: () => callCommand("search_lrclib_lyrics", { fileHash: hash! }), enabled: hash !== null, staleTime: Infinity });
const sidecarQuery = (hash: string | null) =>
  queryOptions({
    queryKey: ["sidecar-lrc", hash],
    queryFn: async () => sidecarSchema.parse(await callCommand("load_sidecar_lrc", { fileHash: hash! })),
    enabled: hash !== null,
    staleTime: Infinity,
  });

interface EditorState {
  hash: string | null;
  override: string | null;
  activeTab: "edit" | "lrclib";
  carouselIndex: number;
  timingChoice: TimingChoice;
  separateStems: boolean;
}

const freshState = (hash: string | null): EditorState => ({ hash, override: null, activeTab: "edit", carouselIndex: 0, timingChoice: "provided", separateStems: false });

const toastTexts = {
  save_lyrics: { info: "lyrics.useSaveLyricsMutation.realigningLyricsFor", error: "lyrics.useSaveLyricsMutation.errorWhileSavingLyrics" },
  apply_timed_lyrics: { info: "lyrics.useTimedLyricsMutation.appliedTimedLyricsTo", error: "lyrics.useTimedLyricsMutation.errorWhileApplyingTimedLyrics" },
  align_lrc_lyrics: { info: "lyrics.useTimedLyricsMutation.aligningWordsWithinTheLineTimingOf", error: "lyrics.useTimedLyricsMutation.errorWhileAligningTimedLyrics" },
  provide_lrc: { info: "lyrics.useTimedLyricsMutation.savedTimedLyricsFor", error: "lyrics.useTimedLyricsMutation.errorWhileProvidingLyrics" },
} as const;

export function LyricsEditorDialog() {
  useLanguage();
  const mode = useDialogMode();
  const song: Song | null = mode && typeof mode === "object" && mode.mode === "edit-lyrics" ? mode.song : null;
  const open = song !== null;
  const hash = song?.file_hash ?? null;
  const [state, setState] = useState<EditorState>(freshState(hash));
  if (hash !== null && state.hash !== hash) setState(freshState(hash));
  const patch = (p: Partial<EditorState>) => setState((s) => ({ ...s, ...p }));

  const lyrics = useQuery(lyricsQuery(hash));
  const lrclib = useQuery(lrclibQuery(hash));
  const sidecar = useQuery(sidecarQuery(hash));
  const client = useQueryClient();
  const textArea = useRef<HTMLTextAreaElement | null>(null);

  const save = useMutation({
    mutationFn: async (route: NonNullable<ReturnType<typeof saveRoute>>) => {
      await callCommand(route.command, { fileHash: hash!, ...route.args } as never);
      return route;
    },
    onSuccess: (route) => {
      for (const key of ["lyrics", "menu", "songs", "songs-meta", "analysis-queue"]) void client.invalidateQueries({ queryKey: [key] });
      const key = route.command === "provide_lrc" && route.args.separateStems ? "lyrics.useTimedLyricsMutation.separatingStemsFor" : toastTexts[route.command].info;
      toast.info(translate(key, { value1: song?.title ?? "" }));
      closeDialog();
    },
    onError: (error, route) => errorToast(toastTexts[route.command].error, error),
  });
  const saving = save.isPending;

  const sidecarText = sidecar.data?.text ?? "";
  const cached = lyrics.data ?? "";
  const hasCached = cached.trim() !== "";
  const loadedText = hasCached ? cached : sidecarText;
  const text = state.override ?? loadedText;
  const normalized = useMemo(() => normalizeLines(text), [text]);
  const isDirty = (state.override !== null && state.override !== loadedText) || (!hasCached && sidecarText !== "");
  const showingSidecar = sidecarText !== "" && sidecarText === text;
  const canUseSidecar = sidecarText !== "" && !showingSidecar;
  const loadingInitial = lyrics.isLoading || (!hasCached && sidecar.isLoading);
  const inputs = {
    text,
    timingChoice: state.timingChoice,
    separateStems: state.separateStems,
    isAnalyzed: song?.is_analyzed ?? false,
    noStems: song?.no_stems ?? false,
  };
  const flags = editorFlags(inputs);
  const canSave = !saving && !loadingInitial && (isDirty || (inputs.isAnalyzed && !flags.useProvidedTiming)) && text.trim() !== "";

  const candidates = lrclib.data ?? [];
  const showMatchesTab = lrclib.isLoading || (inputs.isAnalyzed ? candidates.length > 1 : candidates.length >= 1);
  const onMatches = showMatchesTab && state.activeTab === "lrclib";
  const shownIndex = Math.min(state.carouselIndex, Math.max(0, candidates.length - 1));
  const candidate = candidates[shownIndex];
  const shownTiming: TimingChoice = flags.hasLrc ? state.timingChoice : "align";
  const audioChoice = flags.stemsSeparated || shownTiming !== "provided" || state.separateStems ? "separate" : "skip";

  const submit = () => {
    if (!canSave) return;
    const route = saveRoute(inputs);
    if (route) save.mutate(route);
  };
  const takeCandidate = (synced: boolean) => {
    if (!candidate) return;
    patch({ override: synced && candidate.synced_lyrics ? candidate.synced_lyrics : candidatePlainText(candidate), timingChoice: "provided", activeTab: "edit" });
  };
  const move = (delta: number) => patch({ carouselIndex: Math.max(0, Math.min(candidates.length - 1, shownIndex + delta)) });

  // The stops are the controls drawn; the tabs with the carousel, each group of options, the
  // candidate's buttons and the footer are rows.
  const { nav, dialog } = useNavDialog({
    open,
    onAction: (_segment, _slot, intent) => {
      // The text keeps the keys while it is typed in; Back leaves it.
      if (document.activeElement !== textArea.current) return false;
      if (intent.back) textArea.current?.blur();
      return true;
    },
  });
  const pointAt = (event: { currentTarget: Element }) => nav.focusControl(event.currentTarget);

  const ext = sidecar.data?.kind === "elrc" ? ".elrc" : ".lrc";
  const cjk = /[\u3040-\u30ff\u3400-\u9fff]/.test(text);
  const hint = [
    flags.useProvidedTiming && flags.lrcLevel === "line" ? translate("lyrics.footer.lineTimedHint") : null,
    flags.useProvidedTiming && !flags.willSeparate && !flags.stemsSeparated ? translate("lyrics.footer.originalMixWarning") : null,
  ]
    .filter(Boolean)
    .join(" ");

  const option = (selected: boolean, titleKey: TextKey, descriptionKey: TextKey, disabled: boolean, onChoose: () => void) => (
    <button type="button" role="radio" aria-checked={selected} className={`option ${selected ? "selected" : ""}`} disabled={disabled} onMouseEnter={pointAt} onClick={onChoose}>
      <span className="strong">{translate(titleKey)}</span>
      <span className="muted small">{translate(descriptionKey)}</span>
    </button>
  );

  const editorPane = (
    <div className="editor-pane">
      <textarea
        ref={textArea}
        className="lyrics-textarea"
        rows={16}
        wrap="off"
        spellCheck={false}
        value={text}
        disabled={loadingInitial || saving}
        placeholder={translate(loadingInitial ? "lyrics.editor.loadingPlaceholder" : "lyrics.editor.placeholder")}
        onChange={(event) => patch({ override: event.target.value })}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            event.currentTarget.blur();
          }
        }}
      />
      <div className="muted small">
        {translatePlural("lyrics.editor.lineCount", normalized.length)}
        {isDirty ? translate("lyrics.editor.unsavedChanges") : ""}
      </div>
      {!flags.hasLrc ? (
        <p className="muted small">{translate("lyrics.lyricsEditor.setTimingWithValue1AtDescription", { value1: "[mm:ss.xx]", value2: "[01:23.45]", value3: "<mm:ss.xx>" })}</p>
      ) : null}
      <p className="muted small">
        {cjk
          ? translate("lyrics.lyricsEditor.fixAReadingWithValue1Description", { value1: "{漢字|romaji}", value2: "{漢字|かな}", value3: "{君|kimi}", value4: " ", value5: "{彷徨|さまよ}って" })
          : translate("lyrics.lyricsEditor.addANoteAboveADescription", { value1: "{word|note}", value2: "{colour|color}" })}
      </p>
      {sidecar.data && (showingSidecar || (canUseSidecar && !saving)) ? (
        <div className="notice">
          {showingSidecar ? (
            translate("lyrics.sidecarLrcNotice.loadedLocalSidecarExtensionFromDisk", { extension: ext })
          ) : (
            <>
              {translate("lyrics.sidecarLrcNotice.localExtensionFoundNextToDescription", { extension: ext })}{" "}
              <Button
                size="sm"
                variant="outline"
                title={sidecar.data.file_name}
                aria-label={translate("lyrics.sidecarLrcNotice.useLocalExtensionFilename", { extension: ext, fileName: sidecar.data.file_name })}
                onClick={() => patch({ override: sidecarText, timingChoice: "provided", activeTab: "edit" })}
              >
                {translate("lyrics.sidecarLrcNotice.useLocalExtension", { extension: ext })}
              </Button>
            </>
          )}
        </div>
      ) : null}
      <div className="option-group" role="radiogroup" data-nav-row="" aria-label={translate("lyrics.lrcOptions.timing")}>
        <span className="option-heading">{translate("lyrics.lrcOptions.timing")}</span>
        {option(shownTiming === "provided", "lyrics.lrcOptions.useProvided", "lyrics.lrcOptions.instantNoTranscription", saving || !flags.hasLrc, () => patch({ timingChoice: "provided" }))}
        {option(shownTiming === "anchored", "lyrics.lrcOptions.alignWords", "lyrics.lrcOptions.keepsLineTimingRunsAi", saving || !flags.hasLrc, () => patch({ timingChoice: "anchored" }))}
        {option(shownTiming === "align", "lyrics.lrcOptions.runAlignment", "lyrics.lrcOptions.ignoresTimingRunsAi", saving || !flags.hasLrc, () => patch({ timingChoice: "align" }))}
      </div>
      <div className="option-group" role="radiogroup" data-nav-row="" aria-label={translate("lyrics.lrcOptions.audio")}>
        <span className="option-heading">{translate("lyrics.lrcOptions.audio")}</span>
        {option(audioChoice === "skip", "lyrics.lrcOptions.playOriginal", "lyrics.lrcOptions.noSeparationDetectsKey", saving || flags.stemsSeparated || shownTiming !== "provided", () => patch({ separateStems: false }))}
        {option(audioChoice === "separate", "lyrics.lrcOptions.separateStems", "lyrics.lrcOptions.runsAiTakesAWhile", saving || flags.stemsSeparated || shownTiming !== "provided", () => patch({ separateStems: true }))}
      </div>
    </div>
  );

  const matchesPane = lrclib.isLoading ? (
    <p className="row">
      <Spinner /> {translate("lyrics.lrclibMatches.searchingLrclib")}
    </p>
  ) : lrclib.isError ? (
    <p className="error-text">{lrclib.error instanceof Error && lrclib.error.message ? lrclib.error.message : translate("lyrics.lrclib.loadError")}</p>
  ) : !candidate ? (
    <p className="muted">{translate("lyrics.lrclibMatches.noLrclibMatchesFoundForThisSong")}</p>
  ) : (
    <div className="candidate">
      <div className="strong">{candidate.track_name}</div>
      <div className="muted small">
        {candidate.artist_name}
        {candidate.album_name ? ` • ${candidate.album_name}` : ""} • {formatCandidateDuration(candidate.duration_secs)} • {translatePlural("lyrics.lrclib.lineCount", candidate.lines.length)}{" "}
        {candidate.synced_lyrics !== null ? <span className="highlight">{translate("lyrics.lrclibMatches.lrcAvailable")}</span> : null}
      </div>
      <div className="row" data-nav-row="">
        {candidate.synced_lyrics !== null ? (
          <Button onClick={() => takeCandidate(true)}>
            {translate("lyrics.lrclibMatches.useLrc")}
          </Button>
        ) : null}
        <Button variant={candidate.synced_lyrics !== null ? "outline" : "default"} onClick={() => takeCandidate(false)}>
          {translate("lyrics.lrclibMatches.useAsPlainText")}
        </Button>
      </div>
      <pre className="candidate-preview">{candidate.synced_lyrics ?? candidatePlainText(candidate)}</pre>
    </div>
  );

  return (
    <Dialog
      {...dialog}
      className="lyrics-editor"
      footerRow
      title={translate("lyrics.main.editLyrics")}
      description={
        <TranslatedText
          k="lyrics.main.typePlainLyricsToRunDescription"
          values={{
            lrc: (
              <a
                href={links.lrcFormat}
                onClick={(event) => {
                  event.preventDefault();
                  void openExternalLink(links.lrcFormat).catch(() => undefined);
                }}
              >
                {translate("lyrics.main.lrcEnhancedLrc")}
              </a>
            ),
          }}
        />
      }
      footer={
        <>
          {hint ? <span className="muted small footer-hint">{hint}</span> : null}
          <Button variant="outline" disabled={saving} onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button disabled={!canSave} onClick={submit}>
            {saving ? translate("lyrics.editor.saving") : translate(saveLabelKey(inputs))}
          </Button>
        </>
      }
    >
      {showMatchesTab ? (
        <div className="tabs-header" data-nav-row="">
          <div role="tablist" className="row">
            <button type="button" role="tab" aria-selected={!onMatches} className="tab" onMouseEnter={pointAt} onClick={() => patch({ activeTab: "edit" })}>
              {translate("common.actions.edit")}
            </button>
            <button type="button" role="tab" aria-selected={onMatches} className="tab" onMouseEnter={pointAt} onClick={() => patch({ activeTab: "lrclib" })}>
              {translate("lyrics.tabs.lrclibMatches")} {lrclib.isLoading ? <Spinner /> : `(${candidates.length})`}
            </button>
          </div>
          {onMatches && candidates.length > 0 ? (
            <div className="row carousel">
              <Button variant="ghost" size="icon" aria-label={translate("lyrics.carouselNav.previousMatch")} disabled={shownIndex === 0} onClick={() => move(-1)}>
                <ChevronLeft size={14} />
              </Button>
              <span>
                {shownIndex + 1} / {candidates.length}
              </span>
              <Button variant="ghost" size="icon" aria-label={translate("lyrics.carouselNav.nextMatch")} disabled={shownIndex >= candidates.length - 1} onClick={() => move(1)}>
                <ChevronRight size={14} />
              </Button>
            </div>
          ) : null}
        </div>
      ) : null}
      {onMatches ? matchesPane : editorPane}
    </Dialog>
  );
}
