// The backgrounds' parts as the singing screen draws them; the app shell registers them.
export { AnalyserHost } from "./AnalyserHost";
export { BuiltInShaderView } from "./BuiltInShaderView";
export { CustomBackgroundView } from "./custom/CustomBackgroundView";
export { StockVideoPlayer } from "./stock/StockVideoPlayer";
