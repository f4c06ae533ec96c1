import { useQuery } from "@tanstack/react-query";
import { Tooltip } from "radix-ui";
import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { Toaster } from "sonner";
import { applyStoredLanguage } from "@/i18n/core";
import { LibraryScreen } from "@/library/LibraryScreen";
import { LibraryLayout } from "@/layout/LibraryLayout";
import { SettingsScreen } from "@/settings/SettingsScreen";
import { PlaybackRoute } from "@/layout/PlaybackRoute";
import { WindowFrame } from "@/layout/WindowFrame";
import { MenuFocusProvider } from "@/nav/MenuFocus";
import { configQuery } from "@/queries/resources";
import { isDesktopHost, updateChannel } from "@/transport/host";
import { updaterQuery } from "@/updater/status";
import { ThemeProvider } from "./theme";
import "@/microphones/install";
import { PlayerSetupMount } from "@/microphones/MultiplayerSetupDialog";

function UpdaterCheck() {
  useQuery(updaterQuery());
  return null;
}

function AppRoutes() {
  return (
    <BrowserRouter>
      <Routes>
        <Route path="/" element={<LibraryLayout />}>
          <Route index element={<LibraryScreen />} />
          <Route path="settings" element={<SettingsScreen />} />
        </Route>
        <Route path="/playback" element={<PlaybackRoute />} />
        <Route path="*" element={null} />
      </Routes>
    </BrowserRouter>
  );
}

export function MainApp() {
  const config = useQuery(configQuery()).data;
  useEffect(() => {
    if (config) applyStoredLanguage(config.language);
  }, [config]);
  const tree = (
    <MenuFocusProvider>
      <AppRoutes />
      <PlayerSetupMount />
      <Toaster position="bottom-right" richColors closeButton />
      {updateChannel === "auto" ? <UpdaterCheck /> : null}
    </MenuFocusProvider>
  );
  return (
    <ThemeProvider initial={config?.dark_mode === false ? "light" : "dark"}>
      <Tooltip.Provider>{isDesktopHost ? <WindowFrame>{tree}</WindowFrame> : tree}</Tooltip.Provider>
    </ThemeProvider>
  );
}
