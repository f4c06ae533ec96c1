import { Heart } from "lucide-react";
import { useEffect } from "react";
import { links } from "@/ui/links";
import { translate, type TextKey } from "@/i18n/core";
import { closeDialog, useDialogMode, type CacheTarget } from "@/ui/dialogMode";
import { useNavDialog } from "@/nav/useNavDialog";
import { exitApp, openExternalLink } from "@/transport/hostHelpers";
import { isDesktopHost } from "@/transport/host";
import { Button, Dialog } from "@/ui/kit";
import { currentVersion } from "@/queries/updater";
import { useClearCache } from "./AppSidebar";
import { useDonationSeen } from "./donation";

const clearTexts: Record<CacheTarget, { title: TextKey; text: TextKey }> = {
  all: { title: "menu.clearCache.clearAllCache", text: "menu.clearCache.thisWillPermanentlyDeleteEveryDescription" },
  videos: { title: "menu.clearCache.clearVideosCache", text: "menu.clearCache.thisWillPermanentlyDeleteAllDescription" },
  models: { title: "menu.clearCache.clearModelsCache", text: "menu.clearCache.thisWillPermanentlyDeleteTheDescription" },
};

export function ClearCacheDialog() {
  const mode = useDialogMode();
  const open = mode !== null && typeof mode === "object" && mode.mode === "clear-cache";
  const target = open ? mode.target : null;
  const texts = target ? clearTexts[target] : null;
  const clear = useClearCache();
  const { dialog } = useNavDialog({ open, escapeCloses: false });
  return (
    <Dialog
      {...dialog}
      outsideCloses={false}
      title={translate(texts?.title ?? "menu.clearCache.fallbackTitle")}
      description={texts ? translate(texts.text) : undefined}
      footer={
        <>
          <Button variant="outline" onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button
            variant="destructive"
            onClick={() => {
              if (target) clear.mutate(target);
              closeDialog();
            }}
          >
            {translate("menu.clearCache.clearCache")}
          </Button>
        </>
      }
    />
  );
}

export function ExitDialog() {
  const mode = useDialogMode();
  const open = isDesktopHost && mode === "exit";
  const { dialog } = useNavDialog({ open, escapeCloses: false });
  return (
    <Dialog
      {...dialog}
      outsideCloses={false}
      title={translate("menu.exit.exit")}
      description={translate("menu.exit.areYouSureYouWantToQuit")}
      footer={
        <>
          <Button variant="outline" onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button variant="destructive" onClick={() => void exitApp()}>
            {translate("menu.exit.exit")}
          </Button>
        </>
      }
    />
  );
}

export function DonateDialog() {
  const open = useDialogMode() === "donate";
  const [, setSeen] = useDonationSeen();
  useEffect(() => {
    if (open) setSeen(true);
    // The flag is set once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const { nav, dialog } = useNavDialog({ open });
  const card = (url: string, title: string, text: string, action: string) => (
    <button type="button" className="donate-card" onMouseEnter={(event) => nav.focusControl(event.currentTarget)} onClick={() => void openExternalLink(url).catch(() => undefined)}>
      <strong>{title}</strong>
      <span className="muted small">{text}</span>
      <span className="donate-action">{action}</span>
    </button>
  );
  return (
    <Dialog
      {...dialog}
      title={
        <span className="row">
          <Heart size={18} aria-hidden /> {translate("menu.donate.supportQuillborant")}
        </span>
      }
      description={translate("menu.donate.quillborantIsOpenSourceFreeDescription")}
      footer={
        <Button variant="outline" onMouseEnter={(event) => nav.focusControl(event.currentTarget)} onClick={closeDialog}>
          {translate("common.actions.close")}
        </Button>
      }
    >
      <div className="donate-cards">
        {card(links.membership, translate("menu.donate.membershipTitle"), translate("menu.donate.backTheProjectEveryMonthDescription"), translate("menu.donate.becomeAMember"))}
        {card(links.tip, translate("menu.donate.tipTitle"), translate("menu.donate.dropAOneTimeTipDescription"), translate("menu.donate.buyCoffee"))}
      </div>
    </Dialog>
  );
}

const attributions: { key: TextKey; value: string }[] = [
  { key: "menu.info.attributions.stemSeparation", value: "Demucs, UVR" },
  { key: "menu.info.attributions.speechRecognition", value: "Whisper, WhisperX, Parakeet" },
  { key: "menu.info.attributions.forcedAlignment", value: "wav2vec2 CTC, Qwen" },
  { key: "menu.info.attributions.cjkRomanization", value: "pykakasi, pypinyin, ToJyutping" },
  { key: "menu.info.attributions.lyricsData", value: "LRCLIB" },
  { key: "menu.info.attributions.videoBackgrounds", value: "Pixabay" },
];

export function AboutDialog() {
  const open = useDialogMode() === "about";
  const { dialog } = useNavDialog({ open });
  return (
    <Dialog
      {...dialog}
      title="Quillborant"
      description={translate("menu.info.karaokeFromYourMusicLibrary")}
      footer={
        <>
          <Button variant="outline" onClick={() => void openExternalLink(links.sourceRepository).catch(() => undefined)}>
            {links.sourceRepository.replace(/^https:\/\//, "")}
          </Button>
          <Button variant="outline" onClick={() => void openExternalLink(links.community).catch(() => undefined)}>
            {links.community.replace(/^https:\/\//, "")}
          </Button>
          <Button onClick={closeDialog}>
            {translate("common.actions.close")}
          </Button>
        </>
      }
    >
      <p>{translate("menu.info.versionValue1", { value1: currentVersion })}</p>
      <p className="muted">{translate("menu.info.licenseGpl30OrLater")}</p>
      <h3>{translate("menu.info.attributions")}</h3>
      <table className="attributions">
        <tbody>
          {attributions.map((row) => (
            <tr key={row.key}>
              <td>{translate(row.key)}</td>
              <td className="muted">{row.value}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}
