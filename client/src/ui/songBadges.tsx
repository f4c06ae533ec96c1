import { Loader2, Music, Video } from "lucide-react";
import { memo, useState } from "react";
import { translate } from "@/i18n/core";
import { coverImageUrl } from "@/transport/hostHelpers";
import type { Song } from "@/records/types";
import { Tooltip } from "./kit";
import { maskIcon } from "./maskIcon";
import { isBundle, languageBadge, statusLabel, type SongDisplayStatus } from "@/records/songs";

// Drawn in every row of the song list: one element each.
const CoverPlaceholder = maskIcon(Music, 16);
const VideoIcon = maskIcon(Video, 12);

export const SongCover = memo(function SongCover({ song, size, videoMark = false, eager = false }: { song: Song; size: string; videoMark?: boolean; eager?: boolean }) {
  const url = coverImageUrl(song.album_art_path);
  // The picture that failed, not that one did: a song's picture found later is shown in its place.
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  return (
    <div className="song-cover" style={{ width: size, height: size }}>
      {url && url !== failedUrl ? (
        <img src={url} alt="" loading={eager ? "eager" : "lazy"} decoding="async" onError={() => setFailedUrl(url)} />
      ) : (
        <CoverPlaceholder />
      )}
      {videoMark && song.is_video ? (
        <span className="video-mark">
          <VideoIcon />
        </span>
      ) : null}
    </div>
  );
});

const statusTint: Record<SongDisplayStatus["kind"], string> = {
  queued: "tint-amber",
  analyzing: "tint-blue pulse",
  failed: "tint-red",
  ready: "tint-green",
  notAnalyzed: "tint-outline",
};

export function SongStatusBadge({ song, status }: { song: Song; status: SongDisplayStatus }) {
  const label = statusLabel(song, status);
  const text = "literal" in label ? label.literal : translate(label.key, label.values);
  return (
    <span className={`badge ${statusTint[status.kind]}`} data-status={status.kind} title={status.kind === "failed" ? status.message : undefined}>
      {status.kind === "analyzing" ? <Loader2 className="spin" size={11} aria-hidden /> : null}
      {text}
    </span>
  );
}

export function LanguageBadge({ language }: { language: string | null }) {
  const badge = languageBadge(language);
  if (!badge) return null;
  const name = badge.nameKey ? translate(badge.nameKey) : badge.code;
  return (
    <Tooltip content={name}>
      <span className="badge tint-outline small" aria-label={translate("library.song.languageLabel", { language: name })}>
        {badge.short}
      </span>
    </Tooltip>
  );
}

export function BundleBadge({ song }: { song: Song }) {
  if (!isBundle(song)) return null;
  return (
    <Tooltip content={translate("library.song.languageBadge.quillborantBundleKvx")}>
      <span className="badge tint-outline small" aria-label={translate("library.song.languageBadge.quillborantBundleFile")}>
        KVX
      </span>
    </Tooltip>
  );
}
