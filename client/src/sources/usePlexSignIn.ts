// The Plex sign-in's state and steps: the hosted sign-in by PIN (polled until it is approved),
// the test of a typed server address and token, and the connection of the chosen libraries.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { translate } from "@/i18n/core";
import { refreshLibraryQueries, resetLibraryFilters } from "@/queries/libraryFilters";
import { configQuery, healthQuery } from "@/queries/resources";
import type { HealthAnswer, PlexPinStart, PlexServer } from "@/records/types";
import { openExternalLink } from "@/transport/hostHelpers";
import { callCommand } from "@/transport/transport";
import { closeDialog } from "@/ui/dialogMode";
import { errorToast, toast } from "@/ui/toast";
import { plexSourceFor, tickedTitles, trimServerUrl } from "./plexConnect";

/** Polling of the PIN: at once and then every 2 s; the "discovering" text after 1.5 s. */
const plexPollTimings = { intervalMs: 2000, discoveringAfterMs: 1500 } as const;

export type PinPhase = "waiting" | "discovering";

/** Polls an unapproved PIN until it is approved (`onServers`) or fails (`onFailed`). */
function usePinPolling(pin: PlexPinStart | null, setPhase: (phase: PinPhase) => void, onServers: (servers: PlexServer[]) => void, onFailed: () => void) {
  useEffect(() => {
    if (!pin) return;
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
        onServers(result.servers);
        if (result.servers.length === 0) toast.error(translate("sources.plexConnect.plexSignInSucceededButDescription"));
      } catch (error) {
        if (stopped) return;
        errorToast("sources.plexConnect.plexSignInFailed", error);
        onFailed();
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
    // The callbacks only set state; the polling follows the PIN alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pin]);
}

export function usePlexSignIn() {
  const client = useQueryClient();
  const [manual, setManual] = useState(false);
  const [pin, setPin] = useState<PlexPinStart | null>(null);
  const [servers, setServers] = useState<PlexServer[]>([]);
  const [selectedServer, setSelectedServer] = useState(0);
  const [libraries, setLibraries] = useState<string[]>([]);
  const [url, setUrl] = useState("");
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [phase, setPhase] = useState<PinPhase>("waiting");

  const offer = (found: PlexServer[]) => {
    setServers(found);
    setSelectedServer(0);
    setLibraries([]);
  };

  usePinPolling(
    servers.length > 0 ? null : pin,
    setPhase,
    (found) => {
      setPin(null);
      offer(found);
    },
    () => setPin(null),
  );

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

  const selectServer = (index: number) => {
    setSelectedServer(index);
    setLibraries([]);
  };

  return {
    manual,
    setManual,
    pin,
    phase,
    servers,
    server,
    selectedServer,
    selectServer,
    libraries,
    setLibraries,
    url,
    setUrl,
    token,
    setToken,
    busy,
    connecting,
    signIn,
    testServer,
    connect,
  };
}

export type PlexSignIn = ReturnType<typeof usePlexSignIn>;
