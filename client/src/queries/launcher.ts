// Starting a playback: in the same window (classic) or in the playback window or tab (session).
import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { useNavigate } from "react-router";
import { translate } from "@/i18n/core";
import { configQuery } from "./resources";
import { toast } from "@/ui/toast";
import { windowControls } from "@/transport/hostHelpers";
import { isDesktopHost } from "@/transport/host";
import { callCommand, errorMessage } from "@/transport/transport";
import type { AppConfig, PlaybackSession } from "@/records/types";

export const playbackWindowLabel = "playback";
export const playbackTabName = "quillborant-playback";
export const sessionPlaybackPath = "/playback?session=1";

export function isSessionPlaybackWindow(location: Location = window.location): boolean {
  return location.pathname === "/playback" && new URLSearchParams(location.search).has("session");
}

/** Opens or reuses the desktop playback window with its saved geometry. */
export async function openPlaybackWindow(): Promise<void> {
  if (await windowControls.exists(playbackWindowLabel)) {
    await windowControls.show(playbackWindowLabel);
    await windowControls.focus(playbackWindowLabel);
    return;
  }
  const saved = await callCommand("load_window_state", { label: playbackWindowLabel });
  await windowControls.create({
    label: playbackWindowLabel,
    url: sessionPlaybackPath,
    title: translate("playback.windowTitle"),
    width: 1280,
    height: 720,
    decorations: false,
    visible: false,
  });
  if (saved.width != null && saved.height != null) await windowControls.setSize(playbackWindowLabel, saved.width, saved.height);
  if (saved.maximized) await windowControls.maximize(playbackWindowLabel);
  await callCommand("track_window_state", { label: playbackWindowLabel });
  await windowControls.show(playbackWindowLabel);
  await windowControls.focus(playbackWindowLabel);
}

export function usePlaybackLauncher() {
  const navigate = useNavigate();
  const client = useQueryClient();
  // Read when a playback starts rather than watched: every song row holds a launcher, and a query
  // observer for each drawn row would fetch the configuration again whenever rows are drawn.
  const sessionMode = useCallback(() => client.getQueryData<AppConfig>(configQuery().queryKey)?.playback_mode === "session", [client]);

  const reserveTarget = useCallback((): Window | null | undefined => {
    if (!sessionMode() || isDesktopHost || isSessionPlaybackWindow()) return undefined;
    const tab = window.open(sessionPlaybackPath, playbackTabName);
    if (!tab) toast.error(translate("playback.hooks.usePlaybackLauncher.allowPopUpsToOpenDescription"));
    return tab;
  }, [sessionMode]);

  /** Starts the player for the session; answers whether it started (a failure is shown). */
  const launch = useCallback(
    async (session: PlaybackSession, reservedTab?: Window | null): Promise<boolean> => {
      try {
        if (!sessionMode()) {
          navigate("/playback", { state: session, replace: session.queuePlayback === true });
          return true;
        }
        await callCommand("save_playback_session", { session });
        if (isDesktopHost) await openPlaybackWindow();
        else {
          if (!reservedTab) throw new Error(translate("playback.usePlaybackLauncher.browserBlockedPlaybackTab"));
          reservedTab.focus();
        }
        return true;
      } catch (error) {
        reservedTab?.close();
        toast.error(
          translate("playback.usePlaybackLauncher.couldNotStartPlayback", {
            value1: errorMessage(error) ?? translate("common.errors.unknown"),
          }),
        );
        return false;
      }
    },
    [navigate, sessionMode],
  );

  return { launch, reserveTarget };
}
