// The parts other features draw on the singing screen, handed over here so that no feature
// imports another. Apart from the library's slots: only the singing screen, which loads on its
// own, brings in the shaders and the microphones' work.
import { AnalyserHost, BuiltInShaderView, CustomBackgroundView, StockVideoPlayer } from "@/backgrounds/drawers";
import { addMicSampleListener } from "@/microphones/micTransport";
import { PitchGraphOverlay } from "@/microphones/PitchGraphOverlay";
import { PitchGuideLane } from "@/microphones/PitchGuideLane";
import { PlaybackMicProvider } from "@/microphones/PlaybackMicProvider";
import type { PlayerScreenMicrophones } from "@/playback/screen/PlayerScreen";
import type { BackgroundDrawers } from "@/playback/theme/PlaybackBackground";

/** The capture, pitch and scores of the singers, and their pitch graph, on the singing screen. */
export const playerMicrophones: PlayerScreenMicrophones = { Provider: PlaybackMicProvider, PitchGraph: PitchGraphOverlay };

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
