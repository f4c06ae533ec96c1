// A user's shader's text, from its managed file or its link, no larger than a shader may be: a
// link's body is read no further than one byte past the limit.
import type { CustomBackground } from "@/records/themes";
import { callCommand } from "@/transport/transport";

export const shaderByteLimit = 256 * 1024;

const tooLarge = () => new Error("Shader exceeds 256 KiB limit");

/** The body's bytes, read no further than one byte past the limit. */
async function readLimited(response: Response): Promise<Uint8Array> {
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > shaderByteLimit) {
      await reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return bytes;
}

export async function loadShaderSource(background: CustomBackground, signal?: AbortSignal): Promise<string> {
  if (background.background_type !== "shader") throw new Error("Custom background is not a shader");
  const source = background.source as { kind?: unknown; url?: unknown } | undefined;
  if (source?.kind === "url" && typeof source.url === "string") {
    const response = await fetch(source.url, { signal });
    if (!response.ok) throw new Error(`Shader request failed with HTTP ${response.status}`);
    const announced = Number(response.headers.get("content-length"));
    if (response.headers.has("content-length") && Number.isFinite(announced) && announced > shaderByteLimit) {
      await response.body?.cancel().catch(() => undefined);
      throw tooLarge();
    }
    const text = new TextDecoder().decode(await readLimited(response));
    if (new TextEncoder().encode(text).length > shaderByteLimit) throw tooLarge();
    return text;
  }
  const text = await callCommand("load_custom_background_shader", { id: background.id });
  if (typeof text !== "string") throw new Error("Custom background is not a shader");
  return text;
}
