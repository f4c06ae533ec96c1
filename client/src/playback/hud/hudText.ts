// The HUD's texts and small rules, shared with the results and the phone.
import { translate } from "@/i18n/core";
import type { Theme, VideoFlavor } from "@/records/themes";
import { capitalise } from "@/records/themes";

const byNumber = new Intl.Collator("en", { numeric: true });

/** A profile's name, else "Guest", or "Guest n" by place among the guests in natural id order. */
export function playerDisplayName(player: { id: string; profile: string | null }, all: readonly { id: string; profile: string | null }[]): string {
  if (player.profile) return player.profile;
  const guests = all.filter((p) => !p.profile).sort((a, b) => byNumber.compare(a.id, b.id));
  if (guests.length <= 1) return translate("playback.players.guest");
  return translate("playback.players.numberedGuest", { number: guests.findIndex((p) => p.id === player.id) + 1 });
}

/** A guide volume moved by a step, kept in 0..1 without float crumbs (0.3 + 0.1 is 0.4). */
export function stepGuide(volume: number, delta: number): number {
  return Math.min(1, Math.max(0, Math.round((volume + delta) * 100) / 100));
}

/** The g key: off when on, else back to 0.3. */
export const toggleGuide = (volume: number) => (volume > 0 ? 0 : 0.3);

export function themeName(theme: Theme, flavor: VideoFlavor): string {
  switch (theme.kind) {
    case "source":
      return translate("playback.theme.sourceVideo");
    case "pixabay":
      return translate("playback.theme.videoFlavor", { flavor: capitalise(flavor) });
    case "custom":
      return theme.background.name;
    default:
      return theme.name;
  }
}

/** The note on how far the lyrics timing can be trusted, or null. */
export function timingNote(guideAvailable: boolean, micOn: boolean, transcriptSource: string): string | null {
  if (!guideAvailable && micOn) return translate("playback.playbackHud.originalMixIsUsedSoDescription");
  if (transcriptSource === "usdx" || transcriptSource === "lrc") return null;
  if (transcriptSource === "lyrics") return translate("playback.hud.aiTimingDisclaimer");
  return translate("playback.hud.aiLyricsTimingDisclaimer");
}

export function guideLine(volume: number, shortcuts: boolean): string {
  const percent = Math.round(volume * 100);
  if (!shortcuts) return translate("playback.hud.guidePercent", { percent });
  return percent === 0 ? translate("playback.hud.guideOffShortcut") : translate("playback.hud.guidePercentShortcut", { percent });
}
