// The rules of the Jellyfin and Navidrome connection screen that need no React.
import { translate, type TextKey } from "@/i18n/core";
import type { JellyfinLoginResult, JellyfinSource, NavidromeLoginResult, NavidromeSource } from "@/records/types";
import { trimServerUrl } from "./plexConnect";

export type AccountServerKind = "jellyfin" | "navidrome";

/** What differs between the two servers' screens. */
export interface ServerScreen {
  kind: AccountServerKind;
  mode: "jellyfin-connect" | "navidrome-connect";
  title: TextKey;
  description: TextKey;
  ids: { url: string; username: string; password: string };
  placeholder: string;
  chooseLibraries: boolean;
}

export const serverScreens: Record<AccountServerKind, ServerScreen> = {
  jellyfin: {
    kind: "jellyfin",
    mode: "jellyfin-connect",
    title: "sources.jellyfinConnect.connectToJellyfin",
    description: "sources.jellyfinConnect.pointQuillborantAtAJellyfinDescription",
    ids: { url: "jelly-url", username: "jelly-user", password: "jelly-pass" },
    placeholder: "https://jellyfin.example.com",
    chooseLibraries: true,
  },
  navidrome: {
    kind: "navidrome",
    mode: "navidrome-connect",
    title: "sources.navidromeConnect.connectToNavidrome",
    description: "sources.navidromeConnect.pointQuillborantAtANavidromeDescription",
    ids: { url: "navi-url", username: "navi-user", password: "navi-pass" },
    placeholder: "https://navidrome.example.com",
    chooseLibraries: false,
  },
};

export interface ConnectForm {
  url: string;
  username: string;
  password: string;
}

export const emptyForm: ConnectForm = { url: "", username: "", password: "" };

/** The sign-in's arguments: the address trimmed and without trailing slashes, the name trimmed, the password as typed. */
export function loginArgs(form: ConnectForm) {
  return { baseUrl: trimServerUrl(form.url), username: form.username.trim(), password: form.password };
}

/** An address and a name that are more than blanks, and a password (blanks count). */
export function formComplete(form: ConnectForm): boolean {
  return form.url.trim() !== "" && form.username.trim() !== "" && form.password !== "";
}

/** The server a sign-in reached, as the screen names it: its name, else its address. */
export function reachedHost(result: { server_name: string | null; server_url: string } | undefined): string | null {
  if (!result) return null;
  if (result.server_name) return result.server_name;
  return result.server_url || null;
}

export type TestIcon = "pending" | "error" | "success" | null;

/** The test button's icon and tooltip (also its accessible name) for the test's state. */
export function testButtonState(
  status: "idle" | "pending" | "success" | "error",
  host: string | null,
  error: string | null,
): { icon: TestIcon; tooltip: string } {
  if (status === "pending") return { icon: "pending", tooltip: translate("sources.connection.testing") };
  if (status === "error") return { icon: "error", tooltip: translate("sources.connection.reachError", { error: error ?? "" }) };
  if (status === "success" && host) return { icon: "success", tooltip: translate("sources.connection.reached", { host }) };
  return { icon: null, tooltip: translate("sources.connection.test") };
}

/**
 * Connect needs a complete form, nothing pending and a successful test; for Jellyfin, the
 * libraries must have been listed, and when there are any, at least one must be ticked (an empty
 * list means everything the account sees).
 */
export function canConnect(
  screen: ServerScreen,
  form: ConnectForm,
  pending: boolean,
  tested: JellyfinLoginResult | NavidromeLoginResult | undefined,
  chosen: readonly string[],
): boolean {
  if (!formComplete(form) || pending || !tested) return false;
  if (!screen.chooseLibraries || !("libraries" in tested)) return true;
  if (tested.libraries_error) return false;
  return tested.libraries.length === 0 || chosen.length > 0;
}

export function jellyfinSourceFor(result: JellyfinLoginResult, libraryIds: readonly string[]): JellyfinSource {
  return {
    kind: "jellyfin",
    base_url: result.server_url,
    user_id: result.user_id,
    username: result.username,
    access_token: result.access_token,
    device_id: result.device_id,
    library_ids: [...libraryIds],
  };
}

/** The sign-in answers no password: the one typed into the form is stored. */
export function navidromeSourceFor(result: NavidromeLoginResult, password: string): NavidromeSource {
  return { kind: "navidrome", base_url: result.server_url, username: result.username, password };
}
