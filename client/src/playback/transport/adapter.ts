// Media paths from the back end become URLs the page can fetch: on the desktop through the
// loopback media server, in a browser through the remote-control server's asset route.
import { z } from "zod";
import { isDesktopHost, mediaEndpoint } from "@/transport/host";
import { mediaUrl } from "@/transport/hostHelpers";
import { callCommand } from "@/transport/transport";
import type { MediaEndpoint } from "@/records/types";
import type { StemUrls } from "../engine/stemPlayer";

export interface PlaybackAdapter {
  init(): Promise<void>;
  toMediaUrl(path: string): string;
  getAudioPaths(fileHash: string): Promise<StemUrls>;
}

// Built on first use, not as the page's script is first run.
const audioPathsSchema = z.lazy(() => z.object({ instrumental: z.string(), vocals: z.string().nullable() }));
const endpointSchema = z.lazy(() => z.object({ port: z.number().int().min(1).max(65535), session_token: z.string() }));

export async function getAudioPaths(fileHash: string): Promise<StemUrls> {
  return audioPathsSchema.parse(await callCommand("get_audio_paths", { fileHash }));
}

export const initNotAwaited = "playbackAdapter.init() must be awaited before toMediaUrl";

export function desktopAdapter(
  injected: () => MediaEndpoint | undefined = mediaEndpoint,
  fetchEndpoint: () => Promise<unknown> = () => callCommand("get_media_endpoint"),
): PlaybackAdapter {
  let endpoint: MediaEndpoint | null = null;
  const adapter: PlaybackAdapter = {
    async init() {
      if (endpoint) return;
      const found = injected() ?? endpointSchema.parse(await fetchEndpoint());
      endpoint ??= found;
    },
    toMediaUrl(path) {
      if (!endpoint) throw new Error(initNotAwaited);
      return mediaUrl(path, true, endpoint);
    },
    async getAudioPaths(fileHash) {
      await adapter.init();
      const paths = await getAudioPaths(fileHash);
      return { instrumental: adapter.toMediaUrl(paths.instrumental), vocals: paths.vocals === null ? null : adapter.toMediaUrl(paths.vocals) };
    },
  };
  return adapter;
}

export function browserAdapter(): PlaybackAdapter {
  const toMediaUrl = (path: string) => mediaUrl(path, false);
  return {
    init: async () => undefined,
    toMediaUrl,
    async getAudioPaths(fileHash) {
      const paths = await getAudioPaths(fileHash);
      return { instrumental: toMediaUrl(paths.instrumental), vocals: paths.vocals === null ? null : toMediaUrl(paths.vocals) };
    },
  };
}

export const playbackAdapter: PlaybackAdapter = isDesktopHost ? desktopAdapter() : browserAdapter();
