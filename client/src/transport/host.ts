// The host kind and the page globals, fixed once at page load.
import { hasDesktopBridge } from "./bridge";
import type { AppConfig, MediaEndpoint, ServerFlags, SongsMeta } from "@/records/types";

declare global {
  interface Window {
    __QUILLBORANT_APP_CONFIG__?: AppConfig;
    __QUILLBORANT_SONGS_META__?: SongsMeta;
    __QUILLBORANT_MEDIA_ENDPOINT__?: MediaEndpoint | null;
    __QUILLBORANT_SERVER_FLAGS__?: ServerFlags;
    /** Set by the shell's init script: the platform name its OS information reports. */
    __QUILLBORANT_OS__?: string;
  }
}

export type UpdateChannel = "auto" | "linux-desktop" | "self-hosted-web";

export const isDesktopHost: boolean = hasDesktopBridge();

function detectUpdateChannel(): UpdateChannel {
  if (!isDesktopHost) return "self-hosted-web";
  // Only a desktop shell that says it runs elsewhere than Linux updates itself.
  const os = window.__QUILLBORANT_OS__;
  return typeof os === "string" && os !== "" && os !== "linux" ? "auto" : "linux-desktop";
}

export const updateChannel: UpdateChannel = detectUpdateChannel();

export function serverFlags(): ServerFlags {
  const flags = window.__QUILLBORANT_SERVER_FLAGS__;
  return { dataPathPinned: flags?.dataPathPinned === true, libraryPinned: flags?.libraryPinned === true };
}

export function injectedConfig(): AppConfig | undefined {
  const config = window.__QUILLBORANT_APP_CONFIG__;
  return config && typeof config === "object" ? config : undefined;
}

export function injectedSongsMeta(): SongsMeta | undefined {
  const meta = window.__QUILLBORANT_SONGS_META__;
  return meta && typeof meta === "object" ? meta : undefined;
}

export function mediaEndpoint(): MediaEndpoint | undefined {
  const endpoint = window.__QUILLBORANT_MEDIA_ENDPOINT__;
  return endpoint && typeof endpoint === "object" && typeof endpoint.port === "number" ? endpoint : undefined;
}
