// A small mock-up of the singing screen drawn from the layout settings being edited.
import { translate } from "@/i18n/core";

export function PlaybackPreview({
  vertical,
  horizontal,
  lyricsScale,
  graphScale,
}: {
  vertical: string;
  horizontal: string;
  lyricsScale: number;
  graphScale: number;
}) {
  const hudAtBottom = vertical === "top";
  const lyricsPlace =
    vertical === "top" ? { top: "5.5%" } : vertical === "center" ? { top: "50%", transform: "translateY(-50%)" } : { bottom: "5.5%" };
  const align = horizontal === "left" ? "left" : horizontal === "right" ? "right" : "center";
  return (
    <div className="playback-preview" role="img" aria-label={translate("settings.playbackPreview.playbackPreview2")} style={{ containerType: "size" }}>
      <div className="preview-hud" style={hudAtBottom ? { bottom: "3%" } : { top: "3%" }}>
        <span>{translate("settings.playbackPreview.micDefaultMN")}</span>
        <span>{translate("settings.playbackPreview.themeGridT")}</span>
      </div>
      <div
        className="preview-graph"
        style={{ ...(hudAtBottom ? { bottom: "10%" } : { top: "10%" }), width: `${20 * graphScale}%`, height: `${4 * graphScale}%` }}
      />
      <div className="preview-lyrics" style={{ ...lyricsPlace, textAlign: align }}>
        <div style={{ fontSize: `${3.7037 * lyricsScale}cqh` }}>{translate("settings.playbackPreview.singLikeNobodyIsListening")}</div>
        <div style={{ fontSize: `${2.2222 * lyricsScale}cqh` }}>{translate("settings.playbackPreview.letTheMusicCarryYouHome")}</div>
      </div>
    </div>
  );
}
