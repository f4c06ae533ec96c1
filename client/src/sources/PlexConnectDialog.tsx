// The Plex sign-in: the hosted sign-in by PIN or a typed server address and token, then the
// choice of a server and its music libraries, stored as the library source.
import { translate } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { useNavDialog } from "@/nav/useNavDialog";
import { useConfigQuery } from "@/queries/config";
import type { PlexServer } from "@/records/types";
import { CheckBox } from "@/ui/controls";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { Button, Dialog, Select, Spinner } from "@/ui/kit";
import { canTestServer, serverLabel, toggleLibrary } from "./plexConnect";
import { SourceChangeWarning } from "./SourceChangeWarning";
import { usePlexSignIn, type PinPhase, type PlexSignIn } from "./usePlexSignIn";
import "./sources.css";

export function PlexConnectDialog() {
  const open = useDialogMode() === "plex-connect";
  // Closing discards the whole sign-in: the next opening starts afresh.
  return open ? <PlexConnect /> : null;
}

interface FooterButton {
  key: string;
  label: string;
  run: () => void;
  disabled: boolean;
  variant?: "outline";
}

/** The footer of the sign-in's step: the servers' choice, the typed server, or the hosted sign-in. */
function footerButtons(plex: PlexSignIn): FooterButton[] {
  const { busy, connecting } = plex;
  const cancel: FooterButton = { key: "cancel", label: translate("common.actions.cancel"), run: closeDialog, disabled: busy || connecting, variant: "outline" };
  if (plex.servers.length > 0) {
    const disabled = !plex.server || plex.libraries.length === 0 || connecting;
    return [cancel, { key: "connect", label: translate("sources.plexConnect.connectSelectedLibraries"), run: () => void plex.connect(), disabled }];
  }
  if (plex.manual) {
    return [
      cancel,
      { key: "back", label: translate("common.actions.back"), run: () => plex.setManual(false), disabled: busy, variant: "outline" },
      { key: "test", label: translate("sources.plexConnect.testServer"), run: () => void plex.testServer(), disabled: !canTestServer(plex.url, plex.token, busy) },
    ];
  }
  return [
    cancel,
    { key: "advanced", label: translate("sources.plexConnect.advanced"), run: () => plex.setManual(true), disabled: busy, variant: "outline" },
    { key: "sign-in", label: translate(plex.pin ? "sources.plex.openSignIn" : "sources.plex.signIn"), run: () => void plex.signIn(), disabled: busy },
  ];
}

function PlexConnect() {
  useLanguage();
  const configured = Boolean(useConfigQuery().data?.library_source);
  const plex = usePlexSignIn();
  const footer = footerButtons(plex);
  const { dialog } = useNavDialog({ open: true });

  return (
    <Dialog
      {...dialog}
      className="plex-connect"
      title={translate("sources.plexConnect.connectToPlex")}
      description={translate("sources.plexConnect.connectThroughPlexOnTheDescription")}
      footer={footer.map((button) => (
        <Button
          key={button.key}
          variant={button.variant}
          disabled={button.disabled}
          onClick={button.run}
        >
          {button.label}
        </Button>
      ))}
    >
      {configured ? <SourceChangeWarning /> : null}
      {plex.servers.length > 0 && plex.server ? (
        <ServerChoice
          servers={plex.servers}
          selected={plex.selectedServer}
          onSelect={plex.selectServer}
          libraries={plex.libraries}
          onTick={(id, ticked) => plex.setLibraries((current) => toggleLibrary(current, id, ticked))}
        />
      ) : plex.manual ? (
        <ManualServerForm plex={plex} />
      ) : plex.pin ? (
        <PinStatus code={plex.pin.code} phase={plex.phase} />
      ) : null}
    </Dialog>
  );
}

/** A server address and token typed by hand. */
function ManualServerForm({ plex }: { plex: PlexSignIn }) {
  return (
    <div className="plex-form">
      <label className="form-row">
        <span>{translate("sources.plexConnect.plexMediaServerUrl")}</span>
        <input className="text-input" value={plex.url} disabled={plex.busy} placeholder="https://plex.example.com:32400" onChange={(event) => plex.setUrl(event.target.value)} />
      </label>
      <label className="form-row">
        <span>{translate("sources.plexConnect.plexToken")}</span>
        <input className="text-input" type="password" autoComplete="off" value={plex.token} disabled={plex.busy} onChange={(event) => plex.setToken(event.target.value)} />
      </label>
    </div>
  );
}

/** The hosted sign-in's progress: the code to approve, then the search for the servers. */
function PinStatus({ code, phase }: { code: string; phase: PinPhase }) {
  return (
    <div className="plex-status" role="status" aria-live="polite">
      <Spinner />
      <div>
        <strong>{translate(phase === "waiting" ? "sources.plexConnect.waitingForApprovalInPlex" : "sources.plexConnect.signedInLookingForYourPlexServer")}</strong>
        <p>{phase === "waiting" ? translate("sources.plex.approveCode", { code }) : translate("sources.plex.discoveringServer")}</p>
      </div>
    </div>
  );
}

/** A server's entry in the list: its identifier and its address together. */
const serverKey = (server: PlexServer) => JSON.stringify([server.server_id, server.server_url]);

function ServerChoice({
  servers,
  selected,
  onSelect,
  libraries,
  onTick,
}: {
  servers: PlexServer[];
  selected: number;
  onSelect: (index: number) => void;
  libraries: string[];
  onTick: (id: string, ticked: boolean) => void;
}) {
  const server = servers[selected];
  if (!server) return null;
  return (
    <div className="plex-choice">
      <div className="form-row">
        <span>{translate("sources.plexConnect.server")}</span>
        <Select
          value={serverKey(server)}
          onValueChange={(value) => onSelect(servers.findIndex((entry) => serverKey(entry) === value))}
          label={translate("sources.plexConnect.selectAServer")}
          placeholder={translate("sources.plexConnect.selectAServer")}
          options={servers.map((entry) => ({ value: serverKey(entry), label: serverLabel(entry) }))}
        />
      </div>
      <div className="form-row">
        <span>{translate("sources.plexConnect.musicLibraries")}</span>
        {server.sections.length === 0 ? (
          <p className="error-text">{translate("sources.plexConnect.thisServerDidNotExposeDescription")}</p>
        ) : (
          server.sections.map((section) => (
            <CheckBox
              key={section.id}
              label={section.title}
              checked={libraries.includes(section.id)}
              onChange={(ticked) => onTick(section.id, ticked)}
            />
          ))
        )}
      </div>
    </div>
  );
}
