// What the background manager accepts and how it names and sends a chosen file.
import type { AppConfig } from "@/records/types";

export const supportedExtensions = ["jpg", "jpeg", "png", "webp", "glsl", "frag", "fs", "mp4", "webm"] as const;
export const supportedList = supportedExtensions.map((e) => `.${e}`).join(", ");
export const maxNameChars = 80;
export const maxUrlChars = 2048;

/** The last component of a path, split at "/" or "\\". */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** A file's name without its last extension: "holiday.final.mp4" gives "holiday.final". */
export function nameWithoutExtension(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

/**
 * Posts a browser's file as a multipart form. The remote-control server that serves a browser
 * has no such route (a phone may not change the settings) and answers 405 with an empty body,
 * which comes back as the failure "HTTP 405".
 */
export async function uploadInBrowser(name: string, file: File): Promise<AppConfig> {
  const form = new FormData();
  form.append("name", name);
  form.append("file", file);
  const response = await fetch("/api/backgrounds/upload", { method: "POST", body: form });
  if (!response.ok) {
    const text = await response.text();
    throw new Error(text !== "" ? text : `HTTP ${response.status}`);
  }
  return (await response.json()) as AppConfig;
}
