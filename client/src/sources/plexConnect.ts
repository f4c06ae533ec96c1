// The rules of the Plex sign-in screen that need no React.
import { translate } from "@/i18n/core";
import type { PlexServer, PlexSource } from "@/records/types";

/** The typed address as the server test takes it: blanks around it and trailing slashes gone. */
export function trimServerUrl(url: string): string {
  return url.trim().replace(/\/+$/, "");
}

/** The server test needs an address and a token (taken as typed). */
export function canTestServer(url: string, token: string, busy: boolean): boolean {
  return url.trim() !== "" && token !== "" && !busy;
}

/** Ticked libraries in the order they were ticked. */
export function toggleLibrary(selected: readonly string[], id: string, ticked: boolean): string[] {
  const rest = selected.filter((entry) => entry !== id);
  return ticked ? [...rest, id] : rest;
}

/** How a server is offered: its name, marked when it is shared with the account. */
export function serverLabel(server: PlexServer): string {
  return server.owned ? server.server_name : server.server_name + translate("sources.plex.sharedSuffix");
}

/** The titles of the ticked libraries in the server's order. */
export function tickedTitles(server: PlexServer, selected: readonly string[]): string {
  return server.sections
    .filter((section) => selected.includes(section.id))
    .map((section) => section.title)
    .join(", ");
}

/** The library source that stores the server with its ticked libraries. */
export function plexSourceFor(server: PlexServer, selected: readonly string[]): PlexSource {
  return {
    kind: "plex",
    base_url: server.server_url,
    server_name: server.server_name,
    machine_id: server.server_id,
    username: server.username,
    access_token: server.access_token,
    client_id: server.client_id,
    section_ids: [...selected],
  };
}
