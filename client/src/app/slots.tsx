// Where the features meet: the parts one feature draws inside another's screen, handed over here
// so that no feature imports another.
import type { LibrarySlots } from "@/library/slots";
import { MainNavigation } from "@/menu/MainNavigation";
import { PlaybackQueuePanel } from "@/playback/QueuePanel";
import { RemoteControlCard } from "@/remote/RemoteControlCard";
import type { SidebarSlots } from "@/sidebar/AppSidebar";
import { BulkActionsMenu } from "@/songs/BulkActionsMenu";
import { SongDetailsSidebar } from "@/songs/SongDetailsSidebar";
import { SongQuickActions } from "@/songs/SongQuickActions";

/** The queue panel, a song's details, the bulk actions and each row's actions in the library. */
export const librarySlots: LibrarySlots = {
  QueuePanel: PlaybackQueuePanel,
  SongDetails: SongDetailsSidebar,
  BulkActions: BulkActionsMenu,
  SongActions: SongQuickActions,
};

/** The phones' pairing button and the library menu in the sidebar. */
export const sidebarSlots: SidebarSlots = { RemoteControl: RemoteControlCard, Menu: MainNavigation };
