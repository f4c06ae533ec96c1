// The one road from the front end to commands and events, in the desktop window or a browser.
import { desktopBridge, type BridgeChannel } from "./bridge";
import { readJsonAnswer } from "./jsonReader";
import { shellCommandNames, type CommandArgs, type CommandName, type CommandResult } from "./commandMap";

export type EventHandler<P = unknown> = (event: { payload: P }) => void;
export type Unlisten = () => void;

export interface Transport {
  call(name: string, args?: unknown): Promise<unknown>;
  beacon(name: string, args?: unknown): void;
  listen(name: string, handler: EventHandler): Promise<Unlisten>;
  channel(): BridgeChannel;
}

function commandPath(name: string): string {
  return `/api/cmd/${name}`;
}

/** A browser POST to the command endpoint; the remote server's cookie carries the token. */
export async function postCommand(name: string, args?: unknown): Promise<unknown> {
  const response = await fetch(commandPath(name), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args ?? {}),
  });
  if (!response.ok) {
    let text = "";
    try {
      text = await response.text();
    } catch {
      text = "";
    }
    throw new Error(text !== "" ? text : `HTTP ${response.status}`);
  }
  if (response.status === 204) return undefined;
  return readJsonAnswer(response);
}

type SocketFactory = (url: string) => WebSocket;

/** One websocket per page shared by every listener; no reconnection timer. */
export class EventSocketHub {
  private listeners = new Map<string, Set<EventHandler>>();
  private eventSocket: WebSocket | null = null;
  private opening: Promise<void> | null = null;

  constructor(
    private readonly url: () => string,
    private readonly createSocket: SocketFactory = (u) => new WebSocket(u),
  ) {}

  async listen(name: string, handler: EventHandler): Promise<Unlisten> {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    set.add(handler);
    await this.ensureOpen();
    return () => {
      const current = this.listeners.get(name);
      if (!current) return;
      current.delete(handler);
      if (current.size === 0) this.listeners.delete(name);
    };
  }

  private ensureOpen(): Promise<void> {
    if (this.eventSocket) return Promise.resolve();
    if (this.opening) return this.opening;
    this.opening = new Promise<void>((resolve) => {
      let socket: WebSocket;
      try {
        socket = this.createSocket(this.url());
      } catch {
        this.opening = null;
        resolve();
        return;
      }
      socket.onopen = () => {
        this.eventSocket = socket;
        this.opening = null;
        resolve();
      };
      socket.onerror = () => {
        if (this.eventSocket !== socket) {
          this.opening = null;
          resolve();
        }
      };
      socket.onclose = () => {
        if (this.eventSocket === socket) this.eventSocket = null;
        if (this.opening) {
          this.opening = null;
          resolve();
        }
      };
      socket.onmessage = (message: MessageEvent) => this.dispatch(message.data);
    });
    return this.opening;
  }

  private dispatch(data: unknown): void {
    if (typeof data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (!frame || typeof frame !== "object" || Array.isArray(frame)) return;
    const { type, payload } = frame as { type?: unknown; payload?: unknown };
    if (typeof type !== "string") return;
    for (const handler of [...(this.listeners.get(type) ?? [])]) {
      try {
        handler({ payload });
      } catch {
        // A failing handler must not keep the frame from the others.
      }
    }
  }
}

function pageSocketUrl(): string {
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${window.location.host}/ws`;
}

export function createDesktopTransport(): Transport {
  const bridge = desktopBridge();
  const call = (name: string, args?: unknown) =>
    shellCommandNames.has(name)
      ? bridge.invoke(name, args ?? {})
      : bridge.invoke("dispatch_command", { name, payload: args ?? {} });
  return {
    call,
    beacon: (name, args) => {
      call(name, args).catch(() => undefined);
    },
    listen: (name, handler) => {
      const off = bridge.listen(name, (payload) => handler({ payload }));
      return Promise.resolve(off);
    },
    channel: () => bridge.channel(),
  };
}

export function createBrowserTransport(hub = new EventSocketHub(pageSocketUrl)): Transport {
  return {
    call: postCommand,
    beacon: (name, args) => {
      let sent = false;
      try {
        const body = new Blob([JSON.stringify(args ?? {})], { type: "application/json" });
        sent = typeof navigator.sendBeacon === "function" && navigator.sendBeacon(commandPath(name), body);
      } catch {
        sent = false;
      }
      if (!sent) postCommand(name, args).catch(() => undefined);
    },
    listen: (name, handler) => hub.listen(name, handler),
    channel: () => {
      // Streams exist only in the desktop window; a browser gets an inert channel.
      const inert = { __channel: 0, onmessage: null, toJSON: () => ({ __channel: 0 }) };
      return inert;
    },
  };
}

let active: Transport | undefined;

/** The transport of this page; chosen once from the host kind. */
export function transport(): Transport {
  if (!active) throw new Error("transport is not set up");
  return active;
}

export function installTransport(next: Transport): void {
  active = next;
}

export function callCommand<N extends CommandName>(name: N, args?: CommandArgs<N>): Promise<CommandResult<N>> {
  return transport().call(name, args) as Promise<CommandResult<N>>;
}

export function sendCommandBeacon<N extends CommandName>(name: N, args?: CommandArgs<N>): void {
  transport().beacon(name, args);
}

export function listenEvent<P = unknown>(name: string, handler: EventHandler<P>): Promise<Unlisten> {
  return transport().listen(name, handler as EventHandler);
}

/**
 * Listens until the returned function is called, for an effect's clean-up: a clean-up that comes
 * before the listener is in place removes it as soon as it is, and no event reaches the handler
 * after it.
 */
export function listenUntilStopped<P = unknown>(name: string, handler: EventHandler<P>): () => void {
  let live = true;
  let unlisten: Unlisten | undefined;
  void listenEvent<P>(name, (event) => {
    if (live) handler(event);
  }).then((off) => {
    if (live) unlisten = off;
    else off();
  });
  return () => {
    live = false;
    unlisten?.();
  };
}

export function createCommandChannel(): BridgeChannel {
  return transport().channel();
}

/** The text of a failure as callers show it; null when the failure carries no message. */
export function errorMessage(error: unknown): string | null {
  if (error instanceof Error) return error.message !== "" ? error.message : null;
  if (typeof error === "string") return error !== "" ? error : null;
  return null;
}
