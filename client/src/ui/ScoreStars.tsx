import { Star, StarHalf } from "lucide-react";
import { translate } from "@/i18n/core";
import { Tooltip } from "./kit";
import { starParts } from "@/records/profiles";

export function ScoreStars({ score, size = "small" }: { score: number; size?: "small" | "large" }) {
  const { full, half, empty } = starParts(score);
  const px = size === "small" ? 12 : 18;
  return (
    <Tooltip content={translate("shared.shared.stars.scoreValue1", { value1: score })} side="right">
      <span className="score-stars">
        <meter className="sr-only" min={0} max={1000} value={score} aria-label={translate("shared.shared.stars.score")} />
        {Array.from({ length: full }, (_, i) => (
          <Star key={`f${i}`} size={px} className="star-full" aria-hidden />
        ))}
        {half ? <StarHalf size={px} className="star-full" aria-hidden /> : null}
        {Array.from({ length: empty }, (_, i) => (
          <Star key={`e${i}`} size={px} className="star-empty" aria-hidden />
        ))}
      </span>
    </Tooltip>
  );
}
