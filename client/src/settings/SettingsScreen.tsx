// The settings screen: general (window, language, microphone), playback (background, mode,
// volume, lyrics layout) and analysis. Every control saves at once.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState, type ComponentType, type PointerEvent as ReactPointerEvent } from "react";
import { useNavigate } from "react-router";
import { links } from "@/ui/links";
import { getPreference, setLanguage, translate, translateOrKey, type LanguagePreference } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { useDialogNavigation } from "@/nav/useDialogNavigation";
import { customBackgrounds, legacyThemeKey, selectionKey, storedSelection, themeKey, themeList, type Theme } from "@/records/themes";
import { configQuery } from "@/queries/resources";
import { useConfigMutation } from "@/queries/config";
import { isWindowFullscreen, openExternalLink, setWindowFullscreen } from "@/transport/hostHelpers";
import type { AppConfig } from "@/records/types";
import { Button, Select } from "@/ui/kit";
import { SettingRow, Slider } from "@/ui/controls";
import { useDialogMode } from "@/ui/dialogMode";
import {
  alignBackends,
  asrEngines,
  clampScale,
  horizontalPositions,
  languageOptions,
  modelSizes,
  playbackModes,
  romanizationModes,
  separators,
  settingsDefaults,
  stepValue,
  tabs,
  valueRowOf,
  verticalPositions,
  type Option,
  type SettingsTab,
  type ValueRow,
} from "./model";
import { PlaybackPreview } from "./PlaybackPreview";
import "./settings.css";

type Local = Partial<Record<ValueRow["key"] | "lyrics_vertical_position" | "lyrics_horizontal_position", number | string>>;

const optionsOf = (list: readonly Option[]) => list.map((o) => ({ value: o.value, label: translate(o.labelKey) }));
const descriptionOf = (list: readonly Option[], value: string) => {
  const key = list.find((o) => o.value === value)?.descriptionKey;
  return key ? translate(key) : undefined;
};

function themeLabel(theme: Theme): string {
  if (theme.kind === "shader") return theme.name;
  if (theme.kind === "pixabay") return translate("playback.theme.pixabayVideo");
  if (theme.kind === "custom") return theme.background.name;
  return translate("playback.theme.sourceVideo");
}

/** A background option: its name, and whether it comes built in or is the user's own. */
function ThemeOption({ theme }: { theme: Theme }) {
  const description =
    theme.kind === "custom"
      ? translate("settings.backgrounds.customType", { type: String(theme.background.background_type ?? "") })
      : translate("settings.lib.backgroundOptions.builtIn");
  return (
    <span className="theme-option">
      <span>{themeLabel(theme)}</span>
      <span className="theme-option-description">{description}</span>
    </span>
  );
}

function ChoiceButtons({ options, value, onChoose }: { options: readonly { value: string; label: string }[]; value: string; onChoose: (value: string) => void }) {
  return (
    <div className="choice-buttons" role="group">
      {options.map((o) => (
        <Button key={o.value} variant={o.value === value ? "default" : "outline"} size="sm" aria-pressed={o.value === value} onClick={() => onChoose(o.value)}>
          {o.label}
        </Button>
      ))}
    </div>
  );
}

const numbers = Array.from({ length: 16 }, (_, i) => ({ value: String(i + 1), label: String(i + 1) }));

/** The microphone rows of the general tab, which the microphone work draws. */
export interface MicrophoneSectionProps {
  savedMicId: string | null;
  combineMultiChannel: boolean;
  monitorGain: number;
  latencySec: number;
  onMultiChannelAvailabilityChange: (available: boolean) => void;
  onMonitorGainChange: (value: number) => void;
  onLatencyChange: (value: number) => void;
}

/** The background manager the "Manage" button opens, which the backgrounds feature draws. */
export interface BackgroundManagerProps {
  open: boolean;
  onClose: () => void;
}

export function SettingsScreen({
  MicrophoneSection,
  BackgroundManager,
}: {
  MicrophoneSection: ComponentType<MicrophoneSectionProps>;
  BackgroundManager?: ComponentType<BackgroundManagerProps>;
}) {
  const navigate = useNavigate();
  useLanguage();
  const config: AppConfig = useQuery(configQuery()).data ?? {};
  const save = useConfigMutation();
  const [tab, setTab] = useState<SettingsTab>("general");
  const [local, setLocal] = useState<Local>({});
  const [fullscreen, setFullscreen] = useState<boolean | null>(typeof config.fullscreen === "boolean" ? config.fullscreen : null);
  const [managerOpen, setManagerOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  // A dialog over the screen (one the sidebar opened) has the keys while it is open.
  const covered = useDialogMode() !== null;
  useEffect(() => {
    let live = true;
    isWindowFullscreen().then(
      (on) => live && setFullscreen(on),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const num = (key: ValueRow["key"], fallback: number): number => {
    const kept = local[key];
    if (typeof kept === "number") return kept;
    const stored = config[key];
    return typeof stored === "number" ? stored : fallback;
  };
  const text = (key: string, fallback: string): string => {
    const kept = local[key as keyof Local];
    if (typeof kept === "string") return kept;
    const stored = config[key];
    return typeof stored === "string" ? stored : fallback;
  };
  const setNumber = (key: ValueRow["key"], value: number) => {
    setLocal((l) => ({ ...l, [key]: value }));
    save.mutate({ [key]: value });
  };

  const monitorGain = num("mic_monitor_gain", settingsDefaults.mic_monitor_gain);
  const latency = num("mic_latency_compensation_sec", settingsDefaults.mic_latency_compensation_sec);
  const masterVolume = num("master_volume", settingsDefaults.master_volume);
  const lyricsScale = clampScale(num("lyrics_scale", settingsDefaults.lyrics_scale));
  const graphScale = clampScale(num("pitch_graph_scale", settingsDefaults.pitch_graph_scale));
  const vocal = num("vocal_detection_threshold_pct", settingsDefaults.vocal_detection_threshold_pct);
  const vertical = text("lyrics_vertical_position", settingsDefaults.lyrics_vertical_position);
  const horizontal = text("lyrics_horizontal_position", settingsDefaults.lyrics_horizontal_position);
  const engine = text("asr_engine", settingsDefaults.asr_engine);
  const parakeet = engine === "parakeet";

  const themes = themeList({ is_video: false }, customBackgrounds(config));
  const keys = themes.map(themeKey);
  const storedKey = selectionKey(config.last_background);
  // An older index means what it means on the singing screen: 10 is the stock videos.
  const backgroundKey = storedKey !== null && keys.includes(storedKey) ? storedKey : (legacyThemeKey(themes, config.last_theme) ?? keys[0] ?? "");

  const nav = useDialogNavigation({
    // The background manager's dialog, or another dialog, takes the keys while it is open.
    open: !managerOpen && !covered,
    containerRef: container,
    resetOnOpen: false,
    onBack: () => navigate("/"),
    onAction: (_segment, _slot, intent, { control }) => {
      const row = valueRowOf(control?.closest<HTMLElement>("[data-value-row]")?.dataset.valueRow);
      if (!row || !(intent.left || intent.right)) return false;
      const current = num(row.key, settingsDefaults[row.key]);
      setNumber(row.key, stepValue(row, current, intent.right ? 1 : -1));
      return true;
    },
  });

  // Pointing at a control moves the ring there (the navigation draws it, and follows Tab itself).
  const follow = (target: EventTarget | null) => nav.focusControl(target instanceof Element ? target : null);

  const restoreDefaults = () => {
    setLocal({});
    save.mutate({ ...settingsDefaults, last_background: { ...settingsDefaults.last_background } });
  };

  const chooseWindow = (on: boolean) => {
    setFullscreen(on);
    setWindowFullscreen(on).catch(() => undefined);
    save.mutate({ fullscreen: on });
  };

  const languageValue: LanguagePreference = getPreference();

  return (
    <div
      className="settings-screen"
      data-testid="settings"
      ref={container}
      onPointerOver={(event: ReactPointerEvent) => follow(event.target)}
    >
      <header className="settings-header">
        <h1>{translate("common.settings")}</h1>
        <p className="muted">{translate("settings.settingsControls.setHowQuillborantLooksAndDescription")}</p>
      </header>
      <div className="settings-tabs" role="tablist" data-nav-row="">
        {tabs.map((t) => (
          <button
            key={t.value}
            type="button"
            role="tab"
            aria-selected={tab === t.value}
            className={`tab ${tab === t.value ? "tab-active" : ""}`}
            onClick={() => setTab(t.value)}
          >
            {translate(t.labelKey)}
          </button>
        ))}
      </div>

      {tab === "general" ? (
        <div className="settings-body" role="tabpanel">
          <SettingRow label={translate("settings.window")}>
            <Button variant={fullscreen !== true ? "default" : "outline"} size="sm" onClick={() => chooseWindow(false)}>
              {translate("settings.windowed")}
            </Button>
            <Button variant={fullscreen !== false ? "default" : "outline"} size="sm" onClick={() => chooseWindow(true)}>
              {translate("settings.fullscreen")}
            </Button>
          </SettingRow>
          <SettingRow label={translate("settings.language.interfaceLabel")} description={translate("settings.language.description")}>
            <Select
              label={translate("settings.language.label")}
              placeholder={translate("settings.language.placeholder")}
              value={languageValue}
              options={optionsOf(languageOptions)}
              onValueChange={(value) => {
                setLanguage(value);
                save.mutate({ language: value === "system" ? null : value });
              }}
            />
            <Button variant="ghost" size="sm" onClick={() => void openExternalLink(links.translationGuide)}>
              {translate("settings.language.contribute")}
            </Button>
          </SettingRow>
          <MicrophoneSection
            savedMicId={typeof config.preferred_mic === "string" ? config.preferred_mic : null}
            combineMultiChannel={config.combine_multi_channel !== false}
            monitorGain={monitorGain}
            latencySec={latency}
            // The navigation's stops follow the rows as drawn, the combine check box among them.
            onMultiChannelAvailabilityChange={() => undefined}
            onMonitorGainChange={(value) => setNumber("mic_monitor_gain", value)}
            onLatencyChange={(value) => setNumber("mic_latency_compensation_sec", value)}
          />
        </div>
      ) : null}

      {tab === "playback" ? (
        <div className="settings-body" role="tabpanel">
          <PlaybackPreview vertical={vertical} horizontal={horizontal} lyricsScale={lyricsScale} graphScale={graphScale} />
          <SettingRow label={translate("settings.backgroundSettings.defaultBackground")} description={translate("settings.backgroundSettings.usedWhenPlaybackStartsPressDescription")}>
            <Select
              label={translate("settings.backgroundSettings.defaultBackground")}
              placeholder={translate("settings.backgroundSettings.selectBackground")}
              value={backgroundKey}
              options={themes.map((t) => ({ value: themeKey(t), label: <ThemeOption theme={t} /> }))}
              onValueChange={(key) => {
                const theme = themes.find((t) => themeKey(t) === key);
                const selection = theme ? storedSelection(theme) : null;
                if (selection) save.mutate({ last_background: selection });
              }}
            />
            {BackgroundManager ? (
              <Button variant="outline" size="sm" onClick={() => setManagerOpen(true)}>
                {translate("settings.backgroundSettings.manage")}
              </Button>
            ) : null}
          </SettingRow>
          {BackgroundManager ? <BackgroundManager open={managerOpen} onClose={() => setManagerOpen(false)} /> : null}
          <SettingRow label={translate("settings.playbackMode")} description={descriptionOf(playbackModes, text("playback_mode", settingsDefaults.playback_mode)) ?? translate("settings.chooseWhetherPlaybackReplacesTheDescription")}>
            <Select
              label={translate("settings.playbackMode")}
              placeholder={translate("settings.selectPlaybackMode")}
              value={text("playback_mode", settingsDefaults.playback_mode)}
              options={optionsOf(playbackModes)}
              onValueChange={(value) => save.mutate({ playback_mode: value })}
            />
          </SettingRow>
          <SettingRow label={translate("settings.masterVolume")} description={translate("settings.overallPlaybackVolumeValue1", { value1: Math.round(masterVolume * 100) })}>
            <Slider label={translate("settings.masterVolume")} value={Math.round(masterVolume * 100)} min={0} max={100} step={1} valueRow="master_volume" onChange={(v) => setNumber("master_volume", v / 100)} />
          </SettingRow>
          <SettingRow label={translate("settings.lyricsVerticalPosition")} description={translate("settings.topMovesPlaybackHudAndDescription")}>
            <Select
              label={translate("settings.lyricsVerticalPosition")}
              placeholder={translate("settings.selectVerticalPosition")}
              value={vertical}
              options={optionsOf(verticalPositions)}
              onValueChange={(value) => {
                setLocal((l) => ({ ...l, lyrics_vertical_position: value }));
                save.mutate({ lyrics_vertical_position: value });
              }}
            />
          </SettingRow>
          <SettingRow label={translate("settings.lyricsHorizontalPosition")} description={translate("settings.alignLyricsLeftCenterOrDescription")}>
            <Select
              label={translate("settings.lyricsHorizontalPosition")}
              placeholder={translate("settings.selectHorizontalPosition")}
              value={horizontal}
              options={optionsOf(horizontalPositions)}
              onValueChange={(value) => {
                setLocal((l) => ({ ...l, lyrics_horizontal_position: value }));
                save.mutate({ lyrics_horizontal_position: value });
              }}
            />
          </SettingRow>
          <SettingRow label={translate("settings.lyricsScale")} description={translate("settings.sizeOfLyricsDuringPlaybackValue1", { value1: Math.round(lyricsScale * 100) })}>
            <Slider label={translate("settings.lyricsScale")} value={Math.round(lyricsScale * 100)} min={50} max={250} step={5} valueRow="lyrics_scale" onChange={(v) => setNumber("lyrics_scale", v / 100)} />
          </SettingRow>
          <SettingRow label={translate("settings.pitchGraphScale")} description={translate("settings.sizeOfPitchGraphDuringPlaybackValue1", { value1: Math.round(graphScale * 100) })}>
            <Slider label={translate("settings.pitchGraphScale")} value={Math.round(graphScale * 100)} min={50} max={250} step={5} valueRow="pitch_graph_scale" onChange={(v) => setNumber("pitch_graph_scale", v / 100)} />
          </SettingRow>
          <SettingRow label={translate("settings.romanizeLyrics")} description={translate("settings.whetherToShowRomanizedLyricsDescription")}>
            <ChoiceButtons
              options={optionsOf(romanizationModes)}
              value={text("lyrics_romanization_mode", settingsDefaults.lyrics_romanization_mode)}
              onChoose={(value) => save.mutate({ lyrics_romanization_mode: value })}
            />
          </SettingRow>
        </div>
      ) : null}

      {tab === "analysis" ? (
        <div className="settings-body" role="tabpanel">
          <SettingRow label={translate("settings.vocalSeparator")} description={descriptionOf(separators, text("separator", settingsDefaults.separator)) ?? translate("settings.howVocalsAreSplitFromTheMusic")}>
            <Select label={translate("settings.separator")} placeholder={translate("settings.selectASeparator")} value={text("separator", settingsDefaults.separator)} options={optionsOf(separators)} onValueChange={(value) => save.mutate({ separator: value })} />
          </SettingRow>
          <SettingRow label={translate("settings.asrEngine")} description={descriptionOf(asrEngines, engine) ?? translate("settings.turnsTheVocalsIntoLyrics")}>
            <Select label={translate("settings.asrEngine")} placeholder={translate("settings.selectAnEngine")} value={engine} options={optionsOf(asrEngines)} onValueChange={(value) => save.mutate({ asr_engine: value })} />
          </SettingRow>
          {!parakeet ? (
            <>
              <SettingRow label={translate("settings.modelSize")} description={translate("settings.smallerModelsAreFasterButDescription")}>
                <Select label={translate("settings.transcriptionModel")} placeholder={translate("settings.selectAModelSize")} value={text("whisper_model", settingsDefaults.whisper_model)} options={modelSizes.map((size) => ({ value: size, label: translateOrKey(size) }))} onValueChange={(value) => save.mutate({ whisper_model: value })} />
              </SettingRow>
              <SettingRow label={translate("settings.beamSize")} description={translate("settings.higherValuesImproveAccuracyAtDescription")}>
                <div className="number-row">
                  <ChoiceButtons options={numbers} value={String(typeof config.beam_size === "number" ? config.beam_size : settingsDefaults.beam_size)} onChoose={(v) => save.mutate({ beam_size: Number(v) })} />
                </div>
              </SettingRow>
            </>
          ) : null}
          <SettingRow label={translate("settings.alignmentModel")} description={descriptionOf(alignBackends, text("align_backend", settingsDefaults.align_backend)) ?? translate("settings.howEachWordIsTimedDescription")}>
            <Select label={translate("settings.forcedAlignment")} placeholder={translate("settings.selectAnAlignmentBackend")} value={text("align_backend", settingsDefaults.align_backend)} options={optionsOf(alignBackends)} onValueChange={(value) => save.mutate({ align_backend: value })} />
          </SettingRow>
          <SettingRow label={translate("settings.autoAnalyze")} description={translate("settings.automaticallyQueueEveryUnanalyzedSongDescription")}>
            <ChoiceButtons
              options={[
                { value: "off", label: translate("common.states.off") },
                { value: "on", label: translate("common.states.on") },
              ]}
              value={config.auto_analyze === true ? "on" : "off"}
              onChoose={(v) => save.mutate({ auto_analyze: v === "on" })}
            />
          </SettingRow>
          <SettingRow label={translate("settings.vocalDetectionSensitivity")} description={translate("settings.howLoudTheVocalsMustDescription", { value1: Math.round(vocal * 100) })}>
            <Slider label={translate("settings.vocalDetectionSensitivity")} value={Math.round(vocal * 100)} min={0} max={60} step={1} valueRow="vocal_detection_threshold_pct" onChange={(v) => setNumber("vocal_detection_threshold_pct", v / 100)} />
          </SettingRow>
          <SettingRow label={translate("settings.batchSize")} description={translate("settings.higherValuesUseMoreMemoryDescription")}>
            <div className="number-row">
              <ChoiceButtons options={numbers} value={String(typeof config.batch_size === "number" ? config.batch_size : settingsDefaults.batch_size)} onChoose={(v) => save.mutate({ batch_size: Number(v) })} />
            </div>
          </SettingRow>
        </div>
      ) : null}

      <footer className="settings-footer" data-nav-row="">
        <Button variant="outline" onClick={restoreDefaults}>
          {translate("settings.restoreDefaults")}
        </Button>
        <Button onClick={() => navigate("/")}>{translate("common.actions.close")}</Button>
      </footer>
    </div>
  );
}
