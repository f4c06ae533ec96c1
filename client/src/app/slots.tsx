// Where the features meet: the parts one feature draws inside another's screen, handed over here
// so that no feature imports another.
import { AnalyserHost, BuiltInShaderView, CustomBackgroundView, StockVideoPlayer } from "@/backgrounds/drawers";
import { addMicSampleListener } from "@/microphones/micTransport";
import { PitchGraphOverlay } from "@/microphones/PitchGraphOverlay";
import { PitchGuideLane } from "@/microphones/PitchGuideLane";
import { PlaybackMicProvider } from "@/microphones/PlaybackMicProvider";
import type { LibrarySlots } from "@/library/slots";
import { MainNavigation } from "@/menu/MainNavigation";
import { PlaybackQueuePanel } from "@/playback/QueuePanel";
import type { PlayerScreenMicrophones } from "@/playback/screen/PlayerScreen";
import type { BackgroundDrawers } from "@/playback/theme/PlaybackBackground";
import { RemoteControlCard } from "@/remote/RemoteControlCard";
import type { SidebarSlots } from "@/sidebar/AppSidebar";
import { BulkActionsMenu } from "@/songs/BulkActionsMenu";
import { SongDetailsSidebar } from "@/songs/SongDetailsSidebar";
import { SongQuickActions } from "@/songs/SongQuickActions";

/** The capture, pitch and scores of the singers, and their pitch graph, on the singing screen. */
export const playerMicrophones: PlayerScreenMicrophones = { Provider: PlaybackMicProvider, PitchGraph: PitchGraphOverlay };

/** The queue panel, a song's details, the bulk actions and each row's actions in the library. */
export const librarySlots: LibrarySlots = {
  QueuePanel: PlaybackQueuePanel,
  SongDetails: SongDetailsSidebar,
  BulkActions: BulkActionsMenu,
  SongActions: SongQuickActions,
};

/** The phones' pairing button and the library menu in the sidebar. */
export const sidebarSlots: SidebarSlots = { RemoteControl: RemoteControlCard, Menu: MainNavigation };

/**
 * What the singing screen draws behind the lyrics: the shaders (the pitch guide with the singers'
 * note lane over it), the stock videos, the user's backgrounds, and the analyser of the singers'
 * captures that the shaders follow.
 */
export const playerBackgrounds: BackgroundDrawers = {
  Analyser: ({ pairs, children }) => (
    <AnalyserHost pairs={pairs} subscribe={addMicSampleListener}>
      {children}
    </AnalyserHost>
  ),
  Shader: ({ shaderIndex, id, env, mic }) => (
    <BuiltInShaderView shaderIndex={shaderIndex} env={env} overlay={id === "pitch-guide" ? <PitchGuideLane mic={mic} isPlaying={env.playing} /> : null} />
  ),
  Pixabay: ({ flavor, env }) => <StockVideoPlayer flavor={flavor} playing={env.playing} media={env.media} onReady={env.reports.ready} onFailed={env.reports.failed} />,
  Custom: ({ background, env }) => <CustomBackgroundView background={background} env={env} />,
};
