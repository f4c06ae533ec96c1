import { Outlet, useLocation } from "react-router";
import { BulkDeleteCacheDialog } from "@/songs/BulkActionsMenu";
import { ChangeLanguageDialog, FolderSourceConfirmDialog, ViewLyricsDialog } from "@/songs/dialogs";
import { CreateProfileDialog, LeaderboardsDialog, SelectProfileDialog } from "@/profiles/dialogs";
import { LyricsEditorDialog } from "@/lyrics/LyricsEditorDialog";
import { AppSidebar } from "@/sidebar/AppSidebar";
import { AboutDialog, ClearCacheDialog, DonateDialog, ExitDialog } from "@/sidebar/dialogs";
import { RemoteControlDialog } from "@/remote/RemoteControlDialog";
import { PlexConnectDialog } from "@/sources/PlexConnectDialog";
import { JellyfinConnectDialog, NavidromeConnectDialog } from "@/sources/ServerConnectDialog";
import { SetupDialog } from "@/setup/SetupDialog";
import { useHostMicrophones } from "@/microphones/MultiplayerSetupDialog";
import { isDesktopHost } from "@/transport/host";
import { UpdateDialog } from "@/updater/UpdateDialog";
import { useMainScreenNavigation } from "@/nav/useMainScreenNavigation";
import { useHostQueueRequests } from "@/playback/queue/useHostQueueRequests";
import { openDialog, useDialogMode } from "@/ui/dialogMode";
import { useSetupGate } from "@/queries/setupGate";
import { useScanFailureToasts } from "@/queries/librarySource";
import { sidebarSlots } from "./slots";

export function LibraryLayout() {
  const location = useLocation();
  const dialog = useDialogMode();
  const { shouldRunSetup } = useSetupGate();
  useHostQueueRequests(useHostMicrophones());
  useScanFailureToasts();
  const overlayOpen = location.pathname !== "/" || dialog !== null || shouldRunSetup;
  useMainScreenNavigation({
    overlayOpen,
    onBack: () => {
      if (isDesktopHost) openDialog("exit");
    },
  });
  return (
    <div className="library-layout">
      <AppSidebar slots={sidebarSlots} />
      <main className="library-content">
        <Outlet />
      </main>
      <ExitDialog />
      <CreateProfileDialog />
      <SelectProfileDialog />
      <LeaderboardsDialog />
      <AboutDialog />
      <DonateDialog />
      <UpdateDialog />
      <LyricsEditorDialog />
      <ViewLyricsDialog />
      <ChangeLanguageDialog />
      <ClearCacheDialog />
      <BulkDeleteCacheDialog />
      <FolderSourceConfirmDialog />
      <RemoteControlDialog />
      <PlexConnectDialog />
      <JellyfinConnectDialog />
      <NavidromeConnectDialog />
      <SetupDialog />
    </div>
  );
}
