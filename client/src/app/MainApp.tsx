import { useQuery } from "@tanstack/react-query";
import { Tooltip } from "radix-ui";
import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { Toaster } from "sonner";
import { applyStoredLanguage } from "@/i18n/core";
import { LibraryScreen } from "@/library/LibraryScreen";
import { LibraryLayout } from "./LibraryLayout";
import { MicrophoneSettingsSection } from "@/microphones/MicrophoneSettingsSection";
import { SettingsScreen } from "@/settings/SettingsScreen";
import { BackgroundManagerDialog } from "@/backgrounds/manager/BackgroundManagerDialog";
import { PlaybackRoute } from "./PlaybackRoute";
import { WindowFrame } from "./WindowFrame";
import { MenuFocusProvider } from "@/nav/MenuFocus";
import { configQuery } from "@/queries/resources";
import { isDesktopHost, updateChannel } from "@/transport/host";
import { updaterQuery } from "@/queries/updater";
import { ThemeProvider } from "@/ui/theme";
import { librarySlots } from "./slots";
import { MultiplayerSetupDialog } from "@/microphones/MultiplayerSetupDialog";
import { PlayerSetupProvider } from "@/ui/playerSetup";

function UpdaterCheck() {
  useQuery(updaterQuery());
  return null;
}

function AppRoutes() {
  return (
    <BrowserRouter>
      <Routes>
        <Route path="/" element={<LibraryLayout />}>
          <Route index element={<LibraryScreen slots={librarySlots} />} />
          <Route path="settings" element={<SettingsScreen MicrophoneSection={MicrophoneSettingsSection} BackgroundManager={BackgroundManagerDialog} />} />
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
      <PlayerSetupProvider Dialog={MultiplayerSetupDialog}>
        <AppRoutes />
      </PlayerSetupProvider>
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
