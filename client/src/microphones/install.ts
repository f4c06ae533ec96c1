// Plugs the microphone work into the singing screen's slots: the provider of captures, pitch
// and scores, and the pitch graph. Imported once by each page that shows the singing screen.
import { playbackMicProvider, playbackPitchGraph } from "@/playback/screen/PlayerScreen";
import { PitchGraphOverlay } from "./PitchGraphOverlay";
import { PlaybackMicProvider } from "./PlaybackMicProvider";

playbackMicProvider.set(() => PlaybackMicProvider);
playbackPitchGraph.set(() => PitchGraphOverlay);
