// The Plex sign-in: the hosted sign-in by PIN or a typed server address and token, then the
// choice of a server and its music libraries, stored as the library source.
import { useQueryClient } from "@tanstack/react-query";
import { TriangleAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { translate } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { useNavDialog } from "@/nav/useNavDialog";
import { useConfigQuery } from "@/queries/config";
import { refreshLibraryQueries, resetLibraryFilters } from "@/queries/libraryFilters";
import { configQuery, healthQuery } from "@/queries/resources";
import type { HealthAnswer, PlexPinStart, PlexServer } from "@/records/types";
import { openExternalLink } from "@/transport/hostHelpers";
import { callCommand } from "@/transport/transport";
import { CheckBox } from "@/ui/controls";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { Button, Dialog, Select, Spinner } from "@/ui/kit";
import { errorToast, toast } from "@/ui/toast";
import { canTestServer, plexSourceFor, serverLabel, tickedTitles, toggleLibrary, trimServerUrl } from "./plexConnect";
import "./sources.css";

/** Polling of the PIN: at once and then every 2 s; the "discovering" text after 1.5 s. */
export const plexPollTimings = { intervalMs: 2000, discoveringAfterMs: 1500 } as const;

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

function PlexConnect() {
  useLanguage();
  const client = useQueryClient();
  const configured = Boolean(useConfigQuery().data?.library_source);
  const [manual, setManual] = useState(false);
  const [pin, setPin] = useState<PlexPinStart | null>(null);
  const [servers, setServers] = useState<PlexServer[]>([]);
  const [selectedServer, setSelectedServer] = useState(0);
  const [libraries, setLibraries] = useState<string[]>([]);
  const [url, setUrl] = useState("");
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [phase, setPhase] = useState<"waiting" | "discovering">("waiting");

  const offer = (found: PlexServer[]) => {
    setServers(found);
    setSelectedServer(0);
    setLibraries([]);
  };

  useEffect(() => {
    if (!pin || servers.length > 0) return;
    let stopped = false;
    let outstanding = false;
    const poll = async () => {
      if (outstanding) return;
      outstanding = true;
      const slow = window.setTimeout(() => {
        if (!stopped) setPhase("discovering");
      }, plexPollTimings.discoveringAfterMs);
      try {
        const result = await callCommand("plex_poll_pin", { pinId: pin.pin_id, clientId: pin.client_id });
        if (stopped) return;
        if (!result.authorized) {
          setPhase("waiting");
          return;
        }
        setPin(null);
        setServers(result.servers);
        setSelectedServer(0);
        setLibraries([]);
        if (result.servers.length === 0) toast.error(translate("sources.plexConnect.plexSignInSucceededButDescription"));
      } catch (error) {
        if (stopped) return;
        errorToast("sources.plexConnect.plexSignInFailed", error);
        setPin(null);
      } finally {
        window.clearTimeout(slow);
        outstanding = false;
      }
    };
    void poll();
    const timer = window.setInterval(() => void poll(), plexPollTimings.intervalMs);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [pin, servers.length]);

  const signIn = async () => {
    if (pin) {
      await openExternalLink(pin.auth_url).catch(() => undefined);
      return;
    }
    setBusy(true);
    try {
      const start = await callCommand("plex_begin_pin", {});
      await openExternalLink(start.auth_url);
      setPhase("waiting");
      setPin(start);
    } catch (error) {
      errorToast("sources.plexConnect.couldNotStartPlexSignIn", error);
    } finally {
      setBusy(false);
    }
  };

  const testServer = async () => {
    setBusy(true);
    try {
      const server = await callCommand("plex_manual_login", { baseUrl: trimServerUrl(url), accessToken: token });
      offer([server]);
      setToken("");
    } catch (error) {
      errorToast("sources.plexConnect.couldNotReachPlex", error);
    } finally {
      setBusy(false);
    }
  };

  const server = servers[selectedServer];
  const connect = async () => {
    if (!server) return;
    setConnecting(true);
    try {
      if (libraries.length === 0) throw new Error(translate("sources.useSourceMutations.selectAtLeastOneLibrary"));
      const config = await callCommand("set_library_source", { source: plexSourceFor(server, libraries) });
      client.setQueryData(configQuery().queryKey, config);
      const health: HealthAnswer = { reachable: true, server_name: server.server_name, server_id: server.server_id, version: null, error: null };
      client.setQueryData(healthQuery("plex", true).queryKey, health);
      resetLibraryFilters();
      void refreshLibraryQueries(client);
      toast.success(translate("sources.plexConnect.libraryNowReadsFrom", { value1: tickedTitles(server, libraries), value2: server.server_name }));
      closeDialog();
    } catch (error) {
      errorToast("sources.plexConnect.couldNotConnectPlex", error);
    } finally {
      setConnecting(false);
    }
  };

  const cancel: FooterButton = {
    key: "cancel",
    label: translate("common.actions.cancel"),
    run: closeDialog,
    disabled: busy || connecting,
    variant: "outline",
  };
  const footer: FooterButton[] =
    servers.length > 0
      ? [cancel, { key: "connect", label: translate("sources.plexConnect.connectSelectedLibraries"), run: () => void connect(), disabled: !server || libraries.length === 0 || connecting }]
      : manual
        ? [
            cancel,
            { key: "back", label: translate("common.actions.back"), run: () => setManual(false), disabled: busy, variant: "outline" },
            { key: "test", label: translate("sources.plexConnect.testServer"), run: () => void testServer(), disabled: !canTestServer(url, token, busy) },
          ]
        : [
            cancel,
            { key: "advanced", label: translate("sources.plexConnect.advanced"), run: () => setManual(true), disabled: busy, variant: "outline" },
            { key: "sign-in", label: translate(pin ? "sources.plex.openSignIn" : "sources.plex.signIn"), run: () => void signIn(), disabled: busy },
          ];
  const { nav, dialog } = useNavDialog({
    open: true,
    itemCount: footer.length,
    onConfirm: (index) => {
      const button = footer[index];
      if (button && !button.disabled) button.run();
    },
  });

  return (
    <Dialog
      {...dialog}
      className="plex-connect"
      title={translate("sources.plexConnect.connectToPlex")}
      description={translate("sources.plexConnect.connectThroughPlexOnTheDescription")}
      footer={footer.map((button, index) => (
        <Button key={button.key} variant={button.variant} focused={nav.isFocused(index)} disabled={button.disabled} onClick={button.run}>
          {button.label}
        </Button>
      ))}
    >
      {configured ? (
        <div className="source-warning">
          <TriangleAlert size={16} aria-hidden />
          <div>
            <strong>{translate("sources.sourceChangeWarning.currentLibraryWillBeCleared")}</strong>
            <p>{translate("sources.sourceChangeWarning.dataSourceChangeClearsLibrary")}</p>
          </div>
        </div>
      ) : null}
      {servers.length > 0 && server ? (
        <ServerChoice
          servers={servers}
          selected={selectedServer}
          onSelect={(index) => {
            setSelectedServer(index);
            setLibraries([]);
          }}
          libraries={libraries}
          onTick={(id, ticked) => setLibraries((current) => toggleLibrary(current, id, ticked))}
        />
      ) : manual ? (
        <div className="plex-form">
          <label className="form-row">
            <span>{translate("sources.plexConnect.plexMediaServerUrl")}</span>
            <input className="text-input" value={url} disabled={busy} placeholder="https://plex.example.com:32400" onChange={(event) => setUrl(event.target.value)} />
          </label>
          <label className="form-row">
            <span>{translate("sources.plexConnect.plexToken")}</span>
            <input className="text-input" type="password" autoComplete="off" value={token} disabled={busy} onChange={(event) => setToken(event.target.value)} />
          </label>
        </div>
      ) : pin ? (
        <div className="plex-status" role="status" aria-live="polite">
          <Spinner />
          <div>
            <strong>{translate(phase === "waiting" ? "sources.plexConnect.waitingForApprovalInPlex" : "sources.plexConnect.signedInLookingForYourPlexServer")}</strong>
            <p>{phase === "waiting" ? translate("sources.plex.approveCode", { code: pin.code }) : translate("sources.plex.discoveringServer")}</p>
          </div>
        </div>
      ) : null}
    </Dialog>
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
            <CheckBox key={section.id} label={section.title} checked={libraries.includes(section.id)} onChange={(ticked) => onTick(section.id, ticked)} />
          ))
        )}
      </div>
    </div>
  );
}
