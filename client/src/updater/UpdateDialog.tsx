import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { formatDate, translate, type TextKey } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { useNavDialog } from "@/nav/useNavDialog";
import { formatByteSize } from "@/ui/format";
import { desktopBridge } from "@/transport/bridge";
import { openExternalLink, restartApp } from "@/transport/hostHelpers";
import { errorMessage } from "@/transport/transport";
import { Button, Dialog } from "@/ui/kit";
import { errorToast } from "@/ui/toast";
import { links } from "@/ui/links";
import { loadWhenShown } from "@/ui/loadWhenShown";
import { currentVersion, useUpdateStatus, type UpdateOffer } from "@/queries/updater";

// The Markdown reader loads when the notes are first shown, not with the page.
const ReleaseNotes = loadWhenShown(() => import("./ReleaseNotes").then((module) => module.ReleaseNotes));

export type InstallStage =
  | { kind: "idle" }
  | { kind: "downloading"; downloaded: number; contentLength: number | null }
  | { kind: "installing" }
  | { kind: "finished" }
  | { kind: "error"; message: string };

type Progress = { event: "Started"; contentLength?: number | null } | { event: "Progress"; chunkLength: number } | { event: "Finished" };

/** The next stage after one progress report of the shell's download. */
export function installStep(stage: InstallStage, progress: Progress): InstallStage {
  switch (progress.event) {
    case "Started":
      return { kind: "downloading", downloaded: 0, contentLength: progress.contentLength ?? null };
    case "Progress":
      return stage.kind === "downloading" ? { ...stage, downloaded: stage.downloaded + progress.chunkLength } : stage;
    case "Finished":
      return { kind: "installing" };
  }
}

export function downloadLine(downloaded: number, contentLength: number | null): string {
  const got = formatByteSize(downloaded, 1000);
  if (contentLength === null || contentLength === 0) return got;
  const percent = Math.min(100, Math.floor((downloaded / contentLength) * 100));
  return `${got} of ${formatByteSize(contentLength, 1000)} (${percent}%)`;
}

export function useInstallFlow() {
  const [stage, setStage] = useState<InstallStage>({ kind: "idle" });
  const install = async (offer: UpdateOffer) => {
    let current: InstallStage = { kind: "downloading", downloaded: 0, contentLength: null };
    setStage(current);
    try {
      const bridge = desktopBridge();
      const channel = bridge.channel();
      channel.onmessage = (message) => {
        current = installStep(current, message as Progress);
        setStage(current);
      };
      await bridge.host("updater.install", { version: offer.version, onEvent: channel });
      setStage({ kind: "finished" });
    } catch (error) {
      const message = errorMessage(error) ?? translate("common.errors.unknown");
      setStage({ kind: "error", message });
      errorToast("updates.useInstallFlow.updateFailed", error);
    }
  };
  const restart = () => restartApp().catch((error: unknown) => errorToast("updates.useInstallFlow.restartFailed", error));
  return { stage, install, restart, reset: () => setStage({ kind: "idle" }) };
}

const installerCommand = "curl -fsSL https://quillborant.org/install.sh | sh";

export function UpdateDialog() {
  const { locale } = useLanguage();
  const open = useDialogMode() === "update";
  const { status, recheck } = useUpdateStatus();
  const flow = useInstallFlow();
  const busy = flow.stage.kind === "downloading" || flow.stage.kind === "installing";
  const offer = status.kind === "available" ? status.offer : null;

  const [wasOpen, setWasOpen] = useState(false);
  useEffect(() => {
    if (open && !wasOpen && status.kind !== "unsupported" && flow.stage.kind === "idle") recheck();
    if (!open && wasOpen) flow.reset();
    setWasOpen(open);
    // Only the opening and closing matter here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const close = () => {
    if (!busy) closeDialog();
  };
  const openLink = (url: string, failureKey: TextKey) => openExternalLink(url).catch((error: unknown) => errorToast(failureKey, error));

  let description = translate("updates.main.description");
  let body: React.ReactNode = null;
  let buttons: { label: string; run: () => void; variant?: "outline" }[] = [];
  const closeButton = { label: translate("common.actions.close"), run: close, variant: "outline" as const };
  const stage = flow.stage;
  if (stage.kind === "downloading") {
    const percent = stage.contentLength ? Math.min(100, Math.floor((stage.downloaded / stage.contentLength) * 100)) : 0;
    body = (
      <>
        <p>{translate("updates.downloading.downloadingValue1", { value1: offer?.version ?? "update" })}</p>
        <progress max={100} value={percent} className="wide-progress" />
        <p className="muted small">{downloadLine(stage.downloaded, stage.contentLength)}</p>
      </>
    );
  } else if (stage.kind === "installing") {
    body = (
      <p className="row">
        <Loader2 className="spin" size={16} /> {translate("updates.installing.installingUpdateTheAppWillRestartShortly")}
      </p>
    );
  } else if (stage.kind === "finished") {
    body = <p>{translate("updates.installed.updateInstalledRestartNowToDescription", { value1: offer?.version ?? "the new build" })}</p>;
    buttons = [{ label: translate("updates.installed.restartNow"), run: () => void flow.restart() }];
  } else if (stage.kind === "error") {
    body = (
      <>
        <p>{translate("updates.installError.theUpdateCouldNotBeInstalled")}</p>
        <pre className="error-block">{stage.message}</pre>
      </>
    );
    buttons = [closeButton, { label: translate("updates.actions.retryInstall"), run: () => offer && void flow.install(offer) }];
  } else if (status.kind === "unsupported" && status.channel === "self-hosted-web") {
    description = translate("updates.unsupported.selfHostedInstanceUpdateByDescription");
    body = (
      <>
        <p>{translate("updates.unsupported.youReUsingASelfDescription", { value1: currentVersion })}</p>
        <pre className="code-block">{installerCommand}</pre>
      </>
    );
    buttons = [closeButton, { label: translate("updates.actions.openSelfHostedDocs"), run: () => void openLink(links.selfHostingDocs, "updates.index.couldnTOpenDocs") }];
  } else if (status.kind === "unsupported") {
    description = translate("updates.unsupported.linuxBuildsUseManualUpdatesDescription");
    body = <p>{translate("updates.unsupported.autoUpdateIsnTSupportedDescription", { value1: currentVersion })}</p>;
    buttons = [closeButton, { label: translate("updates.actions.openReleases"), run: () => void openLink(links.releases, "updates.index.couldnTOpenReleasesPage") }];
  } else if (status.kind === "checking") {
    body = (
      <p className="row">
        <Loader2 className="spin" size={16} /> {translate("updates.checking.checkingForUpdates")}
      </p>
    );
    buttons = [closeButton];
  } else if (status.kind === "error") {
    body = status.isOffline ? (
      <>
        <p>{translate("updates.fetchError.couldnTReachServer")}</p>
        <p className="muted">{translate("updates.fetchError.checkInternetConnection")}</p>
      </>
    ) : (
      <>
        <p>{translate("updates.fetchError.couldnTCheckForUpdates")}</p>
        <p className="muted">{status.error.message}</p>
      </>
    );
    buttons = [closeButton, { label: translate("common.actions.retry"), run: recheck }];
  } else if (status.kind === "up-to-date") {
    body = <p>{translate("updates.upToDate.youReOnTheLatestDescription", { value1: currentVersion })}</p>;
    buttons = [closeButton, { label: translate("updates.actions.checkAgain"), run: recheck }];
  } else if (offer) {
    description = translate("updates.available.description");
    const date = new Date(offer.date);
    const dated = offer.date !== "" && !Number.isNaN(date.getTime());
    body = (
      <>
        <p className="strong">{translate("updates.available.versionAvailable", { version: offer.version })}</p>
        <p className="muted">
          {dated
            ? translate("updates.available.currentVersionWithDate", {
                version: currentVersion,
                date: formatDate(date, { year: "numeric", month: "short", day: "numeric" }),
              })
            : translate("updates.available.currentVersion", { version: currentVersion })}
        </p>
        {offer.body.trim() !== "" ? (
          <>
            <hr className="separator" />
            <h3>{translate("updates.available.releaseNotes")}</h3>
            <div className="release-notes">
              <ReleaseNotes markdown={offer.body} />
            </div>
          </>
        ) : null}
      </>
    );
    buttons = [
      { label: translate("updates.actions.later"), run: close, variant: "outline" },
      { label: translate("updates.actions.installRestart"), run: () => void flow.install(offer) },
    ];
  }

  const { dialog } = useNavDialog({ open, onClose: close });
  return (
    <Dialog {...dialog} outsideCloses={!busy} title={translate("updates.main.update")} description={description} className={`locale-${locale}`}>
      {body}
      {buttons.length > 0 ? (
        <div className="dialog-footer">
          {buttons.map((button) => (
            <Button key={button.label} variant={button.variant ?? "default"} onClick={button.run}>
              {button.label}
            </Button>
          ))}
        </div>
      ) : null}
    </Dialog>
  );
}
