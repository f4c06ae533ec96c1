// Helpers whose work differs between the desktop window and a browser.
import { translate } from "@/i18n/core";
import { desktopBridge } from "./bridge";
import { isDesktopHost, mediaEndpoint } from "./host";
import { callCommand } from "./transport";
import type { MediaEndpoint } from "@/records/types";

/** The desktop shell serves local files under this scheme when no media endpoint is known. */
export const desktopAssetScheme = "quillborant-asset";

/**
 * The address of a local media file (a cover, a stem, a video) as the page fetches it: on the
 * desktop through the loopback media server, or the shell's asset scheme while its endpoint is not
 * known; in a browser through the remote-control server's asset route.
 */
export function mediaUrl(path: string, desktop = isDesktopHost, endpoint: MediaEndpoint | undefined = mediaEndpoint()): string {
  const encoded = encodeURIComponent(path);
  if (!desktop) return `/api/asset?path=${encoded}`;
  if (endpoint) return `http://127.0.0.1:${endpoint.port}/s/${endpoint.session_token}/local/${encoded}`;
  return `${desktopAssetScheme}://localhost/${encoded}`;
}

/** A cover's address, or "" for a song without one. */
export function coverImageUrl(path: string | null | undefined, desktop = isDesktopHost): string {
  return path ? mediaUrl(path, desktop) : "";
}

/** Only web links leave the app; anything else is refused before it reaches the opener. */
export function isWebLink(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:";
  } catch {
    return false;
  }
}

export async function openExternalLink(url: string): Promise<void> {
  if (!isWebLink(url)) throw new Error(`not a web link: ${url}`);
  if (isDesktopHost) {
    await desktopBridge().host("opener.openUrl", { url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

export async function chooseFolder(options: { title?: string; folder?: string | null } = {}): Promise<string | null> {
  let answer: unknown;
  // The desktop's chooser is titled by what it chooses and opens in the folder chosen before.
  if (isDesktopHost) answer = await desktopBridge().host("dialog.chooseFolder", { title: options.title ?? translate("setup.chooseFolder"), folder: options.folder ?? null });
  else answer = window.prompt(translate("sources.folder.serverPathPrompt"), "/songs");
  if (typeof answer !== "string") return null;
  const trimmed = answer.trim();
  return trimmed === "" ? null : trimmed;
}

/** One file from the desktop's open dialog, offering the named filter of these extensions. */
export async function chooseFile(filterName: string, extensions: readonly string[]): Promise<string | null> {
  const answer = await desktopBridge().host("dialog.chooseFile", { filterName, extensions });
  return typeof answer === "string" && answer !== "" ? answer : null;
}

export async function exitApp(): Promise<void> {
  if (isDesktopHost) await desktopBridge().host("app.exit", { code: 0 });
  else window.close();
}

export async function closeCurrentWindow(): Promise<void> {
  if (isDesktopHost) await desktopBridge().host("window.close");
  else window.close();
}

export async function restartApp(): Promise<void> {
  if (isDesktopHost) await desktopBridge().host("app.restart");
  else window.location.reload();
}

export const fullscreenChangeEvent = "quillborant:fullscreen-change";

export async function isWindowFullscreen(): Promise<boolean> {
  if (isDesktopHost) return (await callCommand("window_immersive")) === true;
  return document.fullscreenElement != null;
}

export async function setWindowFullscreen(on: boolean): Promise<void> {
  try {
    if (isDesktopHost) await desktopBridge().host("window.setFullscreen", { on });
    else if (on) await document.documentElement.requestFullscreen();
    else if (document.fullscreenElement) await document.exitFullscreen();
  } catch {
    // The window keeps its state; the event below still tells listeners what was asked.
  }
  window.dispatchEvent(new CustomEvent(fullscreenChangeEvent, { detail: on }));
}

export const windowControls = {
  minimize: () => callCommand("minimize_window"),
  toggleMaximize: () => desktopBridge().host("window.toggleMaximize"),
  close: () => desktopBridge().host("window.close"),
  startDrag: () => desktopBridge().host("window.startDrag"),
  exists: async (label: string) => (await desktopBridge().host("window.exists", { label })) === true,
  show: (label: string) => desktopBridge().host("window.show", { label }),
  focus: (label: string) => desktopBridge().host("window.focus", { label }),
  maximize: (label: string) => desktopBridge().host("window.maximize", { label }),
  setSize: (label: string, width: number, height: number) =>
    desktopBridge().host("window.setSize", { label, width, height }),
  create: (options: {
    label: string;
    url: string;
    title: string;
    width: number;
    height: number;
    decorations: boolean;
    visible: boolean;
  }) => desktopBridge().host("window.create", options),
};
