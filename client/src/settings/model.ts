// The settings screen's model: defaults, option lists, and the steps that left and right take on
// value rows.
import type { TextKey } from "@/i18n/core";
import type { AppConfig } from "@/records/types";

export const settingsDefaults = {
  separator: "karaoke",
  asr_engine: "whisper",
  align_backend: "whisperx",
  vocal_detection_threshold_pct: 0.15,
  whisper_model: "large-v3",
  beam_size: 8,
  batch_size: 8,
  mic_monitor_gain: 0.65,
  mic_latency_compensation_sec: 0.08,
  combine_multi_channel: true,
  multiplayer_combine_multi_channel: true,
  auto_analyze: false,
  master_volume: 1,
  last_background: { kind: "built_in_shader", id: "plasma" },
  playback_mode: "classic",
  lyrics_vertical_position: "bottom",
  lyrics_horizontal_position: "center",
  lyrics_scale: 1,
  pitch_graph_scale: 1,
  lyrics_romanization_mode: "enabled",
} as const satisfies Partial<AppConfig>;

export type SettingsTab = "general" | "playback" | "analysis";

/** A choice of a select, labelled in the interface's language. */
export interface Option {
  value: string;
  labelKey: TextKey;
  descriptionKey?: TextKey;
}

export const tabs: ReadonlyArray<{ value: SettingsTab; labelKey: TextKey }> = [
  { value: "general", labelKey: "settings.tabs.general" },
  { value: "playback", labelKey: "settings.constants.playback" },
  { value: "analysis", labelKey: "settings.constants.analysis" },
];

export const playbackModes: readonly Option[] = [
  { value: "classic", labelKey: "settings.constants.classicMode", descriptionKey: "settings.constants.playbackReplacesTheMenuInDescription" },
  { value: "session", labelKey: "settings.constants.sessionMode", descriptionKey: "settings.constants.playbackUsesASeparateWindowDescription" },
];
export const verticalPositions: readonly Option[] = [
  { value: "bottom", labelKey: "settings.constants.bottom" },
  { value: "center", labelKey: "settings.constants.center" },
  { value: "top", labelKey: "settings.constants.top" },
];
export const horizontalPositions: readonly Option[] = [
  { value: "left", labelKey: "settings.constants.left" },
  { value: "center", labelKey: "settings.constants.center" },
  { value: "right", labelKey: "settings.constants.right" },
];
export const romanizationModes: readonly Option[] = [
  { value: "enabled", labelKey: "settings.constants.enabled" },
  { value: "disabled", labelKey: "settings.constants.disabled" },
];
export const separators: readonly Option[] = [
  { value: "karaoke", labelKey: "settings.constants.uvrKaraoke", descriptionKey: "settings.constants.smootherAndMoreConsistentWithDescription" },
  { value: "demucs", labelKey: "settings.constants.demucs", descriptionKey: "settings.constants.usuallySeparatesMoreCleanlyButDescription" },
];
export const asrEngines: readonly Option[] = [
  { value: "whisper", labelKey: "settings.constants.whisper", descriptionKey: "settings.constants.worksInAnyLanguageAndDescription" },
  { value: "parakeet", labelKey: "settings.constants.parakeetV3Experimental", descriptionKey: "settings.constants.aFastAiModelCoveringDescription" },
];
/** The transcription models' sizes, named as they are in every language. */
export const modelSizes = ["large-v3", "large-v3-turbo", "medium", "small", "base", "tiny"] as const;
export const alignBackends: readonly Option[] = [
  { value: "whisperx", labelKey: "settings.constants.whisperx", descriptionKey: "settings.constants.theReliableDefaultTimingWordsDescription" },
  { value: "ctc", labelKey: "settings.constants.ctcForcedAlignmentExperimental", descriptionKey: "settings.constants.calculatesWordStartEndPointsDescription" },
  { value: "qwen", labelKey: "settings.constants.qwenForcedAlignmentExperimental", descriptionKey: "settings.constants.muchFasterAndProducesItsDescription" },
];
export const languageOptions: readonly Option[] = [
  { value: "system", labelKey: "settings.language.systemDefault" },
  { value: "en", labelKey: "languages.english" },
  { value: "de", labelKey: "languages.german" },
  { value: "zh-cn", labelKey: "languages.simplifiedChinese" },
];

/** A value row that left and right change: its key, step and range. */
export interface ValueRow {
  key: "mic_monitor_gain" | "mic_latency_compensation_sec" | "master_volume" | "lyrics_scale" | "pitch_graph_scale" | "vocal_detection_threshold_pct";
  step: number;
  min: number;
  max: number;
}

const rows = {
  gain: { key: "mic_monitor_gain", step: 0.01, min: 0, max: 2 },
  latency: { key: "mic_latency_compensation_sec", step: 0.005, min: 0, max: 0.5 },
  volume: { key: "master_volume", step: 0.01, min: 0, max: 1 },
  lyrics: { key: "lyrics_scale", step: 0.05, min: 0.5, max: 2.5 },
  graph: { key: "pitch_graph_scale", step: 0.05, min: 0.5, max: 2.5 },
  vocal: { key: "vocal_detection_threshold_pct", step: 0.01, min: 0, max: 0.6 },
} as const satisfies Record<string, ValueRow>;

/** The value row a slider is marked with (`valueRow`), when left and right change its value. */
export function valueRowOf(key: string | undefined): ValueRow | null {
  return Object.values(rows).find((row) => row.key === key) ?? null;
}

/** One step of a value row, kept in range and free of float crumbs. */
export function stepValue(row: ValueRow, value: number, direction: 1 | -1): number {
  const next = Math.min(row.max, Math.max(row.min, value + direction * row.step));
  return Math.round(next * 1e6) / 1e6;
}

export const clampScale = (value: number | null | undefined) => Math.min(2.5, Math.max(0.5, value ?? 1));
