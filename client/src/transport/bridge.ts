// The page side of the desktop webview bridge.
//
// Page to shell: `window.webkit.messageHandlers.quillborant.postMessage(text)` with the JSON text
// of one request: {kind: "invoke", id, cmd, args} for a shell command, or {kind: "host", id, op,
// args} for a window or platform operation (see HostOp). A command argument that is a channel
// created by createCommandChannel is sent as {"__channel": n}.
// Shell to page: the shell evaluates `window.__QUILLBORANT_BRIDGE__.deliver(message)` with one of
//   {kind: "reply", id, ok: true, value} | {kind: "reply", id, ok: false, error: text}
//   {kind: "reply", id, ok: true, fetch: url}  (a large value: its JSON text is fetched from url,
//                                               once)
//   {kind: "event", event, payload}      (every event reaches every window)
//   {kind: "channel", channel: n, message}
// The presence of the script message handler is what marks the desktop host.
//
// Host operations (args → value; a failure is a reply with ok false and the error text). Window
// operations act on the calling window unless they name a `label`:
//   window.show / window.focus / window.maximize {label?} → null
//   window.minimize / window.toggleMaximize / window.startDrag / window.close {} → null
//   window.isMaximized {} → boolean          window.setFullscreen {on} → null (simple full screen)
//   window.exists {label} → boolean          window.setSize {label, width, height} → null
//   window.create {label, url, title, width, height, decorations, visible} → null once the window
//     exists (the reply waits for its created or error notice)
//   opener.openUrl {url} → null (http and https only; the page checks too)
//   dialog.chooseFolder {} → path text, or null when cancelled
//   dialog.chooseFile {filterName, extensions} → one file's path text, or null when cancelled
//   app.exit {code} → (the process ends)     app.restart {} → (the process restarts)
//   updater.check {timeoutMs} → an update offer or null
//   updater.install {version, onEvent: channel} → null after install; the channel receives
//     {event: "Started", contentLength}, {event: "Progress", chunkLength}, {event: "Finished"}
// The init script also sets window.__QUILLBORANT_OS__ to the platform name ("linux" here).

import { readJsonAnswer } from "./jsonReader";

export type HostOp =
  | "window.show"
  | "window.focus"
  | "window.minimize"
  | "window.toggleMaximize"
  | "window.maximize"
  | "window.isMaximized"
  | "window.setFullscreen"
  | "window.startDrag"
  | "window.close"
  | "window.exists"
  | "window.create"
  | "window.setSize"
  | "opener.openUrl"
  | "dialog.chooseFolder"
  | "dialog.chooseFile"
  | "app.exit"
  | "app.restart"
  | "updater.check"
  | "updater.install";

interface MessageHandler {
  postMessage(message: string): void;
}

interface WebkitGlobal {
  messageHandlers?: Record<string, MessageHandler | undefined>;
}

type BridgeMessage =
  | { kind: "reply"; id: number; ok: boolean; value?: unknown; error?: unknown; fetch?: unknown }
  | { kind: "event"; event: string; payload: unknown }
  | { kind: "channel"; channel: number; message: unknown };

export interface BridgeChannel {
  readonly __channel: number;
  onmessage: ((message: unknown) => void) | null;
  toJSON(): { __channel: number };
}

function messageHandler(): MessageHandler | undefined {
  const webkit = (window as unknown as { webkit?: WebkitGlobal }).webkit;
  return webkit?.messageHandlers?.quillborant;
}

export function hasDesktopBridge(): boolean {
  return typeof window !== "undefined" && messageHandler() !== undefined;
}

type EventHandler = (payload: unknown) => void;

class DesktopBridge {
  private nextId = 1;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private channels = new Map<number, BridgeChannel>();
  private eventHandlers = new Map<string, Set<EventHandler>>();

  deliver = (raw: unknown): void => {
    const message = (typeof raw === "string" ? safeParse(raw) : raw) as BridgeMessage | undefined;
    if (!message || typeof message !== "object") return;
    if (message.kind === "reply") {
      const waiter = this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id);
      if (message.ok && typeof message.fetch === "string") {
        fetchReply(message.fetch).then(waiter.resolve, waiter.reject);
      } else if (message.ok) waiter.resolve(message.value ?? null);
      else waiter.reject(new Error(typeof message.error === "string" ? message.error : String(message.error)));
    } else if (message.kind === "event") {
      for (const handler of [...(this.eventHandlers.get(message.event) ?? [])]) {
        try {
          handler(message.payload);
        } catch {
          // One failing handler must not keep the event from the others.
        }
      }
    } else if (message.kind === "channel") {
      this.channels.get(message.channel)?.onmessage?.(message.message);
    }
  };

  private send(request: Record<string, unknown>): Promise<unknown> {
    const handler = messageHandler();
    if (!handler) return Promise.reject(new Error("desktop bridge is not available"));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        handler.postMessage(JSON.stringify({ ...request, id }));
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  invoke(cmd: string, args: unknown): Promise<unknown> {
    return this.send({ kind: "invoke", cmd, args });
  }

  host(op: HostOp, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.send({ kind: "host", op, args });
  }

  listen(event: string, handler: EventHandler): () => void {
    let set = this.eventHandlers.get(event);
    if (!set) {
      set = new Set();
      this.eventHandlers.set(event, set);
    }
    set.add(handler);
    return () => {
      const current = this.eventHandlers.get(event);
      if (!current) return;
      current.delete(handler);
      if (current.size === 0) this.eventHandlers.delete(event);
    };
  }

  channel(): BridgeChannel {
    const id = this.nextId++;
    const channel: BridgeChannel = {
      __channel: id,
      onmessage: null,
      toJSON: () => ({ __channel: id }),
    };
    this.channels.set(id, channel);
    return channel;
  }
}

/** A large answer, which the shell hands over through its app scheme rather than a script. */
async function fetchReply(url: string): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
  if (!response.ok) throw new Error(`the answer could not be fetched (${response.status})`);
  return readJsonAnswer(response);
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

let bridge: DesktopBridge | undefined;

/** The page's one bridge, installed on the window so that the shell can deliver to it. */
export function desktopBridge(): DesktopBridge {
  if (!bridge) {
    bridge = new DesktopBridge();
    (window as unknown as { __QUILLBORANT_BRIDGE__?: { deliver: (m: unknown) => void } }).__QUILLBORANT_BRIDGE__ = {
      deliver: bridge.deliver,
    };
  }
  return bridge;
}

/** Tests start from a fresh bridge. */
export function resetDesktopBridgeForTests(): void {
  bridge = undefined;
}
