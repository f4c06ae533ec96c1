// Which background the player screen shows, how the user and the phones switch it, and what is
// remembered of the choice.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useConfigMutation } from "@/queries/config";
import { callCommand } from "@/transport/transport";
import type { AppConfig, Song } from "@/records/types";
import {
  customBackgrounds,
  flavorAt,
  isVideoSong,
  nextThemeKey,
  startingThemeKey,
  storedSelection,
  themeKey,
  themeList,
  usdxVideoPath,
  videoFlavors,
  type Theme,
  type VideoFlavor,
} from "@/records/themes";
import { createStatePair } from "@/ui/statePair";
import { useStore } from "@/ui/store";
import { flavorsWithoutStockVideos } from "@/ui/stockVideos";

export interface PlaybackThemeState {
  theme: Theme;
  themes: Theme[];
  videoFlavor: VideoFlavor;
  /** The video behind the "source" theme: the playable copy once it came, else the song's file. */
  sourceVideoPath: string | null;
  sourceVideoTempoRatio: number;
}

export interface PlaybackThemeActions {
  cycleTheme(): void;
  cycleFlavor(): void;
  selectTheme(key: string): void;
  selectFlavor(flavor: string): void;
}

const themePair = createStatePair<PlaybackThemeState, PlaybackThemeActions>("PlaybackTheme");
export const usePlaybackThemeState = themePair.useState;
export const usePlaybackThemeActions = themePair.useActions;

export function PlaybackThemeProvider({ song, config, children }: { song: Song; config: AppConfig | undefined; children: ReactNode }) {
  const save = useConfigMutation();
  const themes = useMemo(() => themeList(song, customBackgrounds(config)), [config, song]);
  const [currentKey, setCurrentKey] = useState(() => startingThemeKey(themes, song, config));
  const [flavorIndex, setFlavorIndex] = useState(() => {
    const stored = config?.last_video_flavor;
    return videoFlavors.indexOf(flavorAt(stored));
  });
  const [playableVideo, setPlayableVideo] = useState<string | null>(null);
  const videoSong = isVideoSong(song);
  const ownVideo = song.is_video ? song.path : usdxVideoPath(song);
  const withoutStockVideos = useStore(flavorsWithoutStockVideos);

  useEffect(() => {
    if (!videoSong) return;
    let live = true;
    callCommand("ensure_playable_source_video", { fileHash: song.file_hash }).then(
      (path) => {
        if (live && typeof path === "string" && path !== "") setPlayableVideo(path);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [song.file_hash, videoSong]);

  const keys = useMemo(() => themes.map(themeKey), [themes]);
  const theme = themes[keys.indexOf(currentKey)] ?? themes[0]!;
  const { mutate } = save;

  const actions = useMemo<PlaybackThemeActions>(() => {
    // T passes over the stock videos while their flavour has nothing in the cache.
    const stockVideosMissing = (key: string) => key === "pixabay" && withoutStockVideos.has(videoFlavors[flavorIndex] ?? "nature");
    const selectTheme = (key: string) => {
      const index = keys.indexOf(key);
      if (index < 0) return;
      setCurrentKey(key);
      const stored = storedSelection(themes[index]!);
      if (stored) mutate({ last_background: stored });
    };
    const selectFlavorIndex = (index: number) => {
      setFlavorIndex(index);
      mutate({ last_video_flavor: index });
    };
    return {
      selectTheme,
      cycleTheme: () => selectTheme(nextThemeKey(keys, currentKey, stockVideosMissing)),
      selectFlavor: (flavor) => {
        const index = videoFlavors.indexOf(flavor as VideoFlavor);
        if (index >= 0) selectFlavorIndex(index);
      },
      cycleFlavor: () => selectFlavorIndex((flavorIndex + 1) % videoFlavors.length),
    };
  }, [currentKey, flavorIndex, keys, mutate, themes, withoutStockVideos]);

  const state = useMemo<PlaybackThemeState>(
    () => ({
      theme,
      themes,
      videoFlavor: videoFlavors[flavorIndex] ?? "nature",
      sourceVideoPath: videoSong ? (playableVideo ?? ownVideo) : null,
      sourceVideoTempoRatio: song.tempo,
    }),
    [flavorIndex, ownVideo, playableVideo, song.tempo, theme, themes, videoSong],
  );

  return (
    <themePair.Provider state={state} actions={actions}>
      {children}
    </themePair.Provider>
  );
}
