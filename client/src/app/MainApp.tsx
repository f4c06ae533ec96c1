import { useQuery } from "@tanstack/react-query";
import { Tooltip } from "radix-ui";
import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { Toaster } from "sonner";
import { applyStoredLanguage } from "@/i18n/core";
import { LibraryScreen } from "@/library/LibraryScreen";
import { LibraryLayout } from "./LibraryLayout";
import { WindowFrame } from "./WindowFrame";
import { MenuFocusProvider } from "@/nav/MenuFocus";
import { configQuery } from "@/queries/resources";
import { isDesktopHost, updateChannel } from "@/transport/host";
import { updaterQuery } from "@/queries/updater";
import { ThemeProvider } from "@/ui/theme";
import { librarySlots } from "./slots";
import { MultiplayerSetupDialog } from "@/microphones/MultiplayerSetupDialog";
import { PlayerSetupProvider } from "@/ui/playerSetup";
import { loadWhenShown } from "@/ui/loadWhenShown";

// The singing screen (the shaders, the microphones' work) and the settings load when first shown:
// evaluating them at the start would hold the main thread before the library's first page.
const PlaybackRoute = loadWhenShown(() => import("./PlaybackRoute").then((module) => module.PlaybackRoute));
const SettingsRoute = loadWhenShown(() => import("./SettingsRoute").then((module) => module.SettingsRoute));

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
          <Route path="settings" element={<SettingsRoute />} />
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
