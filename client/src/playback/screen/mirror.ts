// What the player screen publishes for the phones: the progress at a moment, and the options.
import { translate } from "@/i18n/core";
import type { Seconds } from "@/records/types";
import type { PlaybackMicState } from "@/records/playbackMic";
import type { PlaybackOptions, PlaybackProgress, PlaybackStatus } from "@/records/playback";
import type { PlaybackThemeState } from "../theme/PlaybackThemeProvider";
import { capitalise, themeKey, videoFlavors } from "@/records/themes";
import { currentLineIndex, introSkipOffered, nextLineStart, outroSkipOffered, songBounds, type LyricLine } from "../timeline/timeline";

/** While playing, a progress goes out at most this often (changes of the flags go at once). */
export const progressIntervalMs = 1000;

export function progressAt(
  t: Seconds,
  { status, playing, duration, lines }: { status: PlaybackStatus; playing: boolean; duration: Seconds; lines: readonly LyricLine[] },
): PlaybackProgress {
  const position = Math.max(0, t);
  const bounds = songBounds(lines);
  const index = lines.length > 0 ? currentLineIndex(lines, position) : -1;
  const next = nextLineStart(lines, position);
  const ms = (seconds: number) => Math.round(seconds * 1000);
  return {
    ...status,
    playing,
    positionMs: ms(position),
    durationMs: ms(Math.max(0, duration)),
    skipIntro: introSkipOffered(bounds, position),
    skipOutro: !status.finished && outroSkipOffered(bounds, position),
    // The same jumps as the line buttons of the screen.
    previousLineMs: index > 0 ? ms(lines[index - 1]!.start) : null,
    nextLineMs: next === null ? null : ms(next),
  };
}

/** The flags and the duration joined: a change of this key sends a progress at once. */
export const progressKey = (p: PlaybackProgress) => [p.active, p.playing, p.paused, p.finished, p.hasNext, p.sessionPlayback, p.durationMs].join("|");

export function playbackOptions({
  guideVolume,
  guideAvailable,
  mic,
  theme,
  songTitle,
}: {
  guideVolume: number;
  guideAvailable: boolean;
  mic: PlaybackMicState;
  theme: PlaybackThemeState;
  songTitle: string;
}): PlaybackOptions {
  return {
    songTitle,
    guideVolume,
    guideAvailable,
    multiplayer: mic.multiplayer,
    micEnabled: mic.micUserEnabled,
    micMonitorEnabled: mic.micMonitorUserEnabled,
    selectedMicId: mic.selectedMicId,
    microphones: mic.devices.map((d) => ({ deviceId: d.deviceId, label: d.label })),
    themes: theme.themes.map((t) => ({
      key: themeKey(t),
      label:
        t.kind === "shader"
          ? t.name
          : t.kind === "custom"
            ? t.background.name
            : t.kind === "source"
              ? translate("playback.theme.sourceVideo")
              : translate("playback.theme.pixabayVideo"),
    })),
    themeKey: themeKey(theme.theme),
    flavors: videoFlavors.map((f) => ({ key: f, label: capitalise(f) })),
    flavorKey: theme.videoFlavor,
    flavorAvailable: theme.theme.kind === "pixabay",
  };
}
