import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDesktopBridgeForTests } from "./bridge";
import { mediaUrl } from "./hostHelpers";
import { createBrowserTransport, createDesktopTransport, EventSocketHub } from "./transport";

interface Posted {
  kind: string;
  id: number;
  cmd?: string;
  args?: unknown;
}

function installFakeShell(
  answer: (request: Posted) => { ok: boolean; value?: unknown; error?: string; fetch?: string },
) {
  const posted: Posted[] = [];
  const w = window as unknown as Record<string, unknown>;
  w.webkit = {
    messageHandlers: {
      quillborant: {
        postMessage(text: string) {
          const request = JSON.parse(text) as Posted;
          posted.push(request);
          const reply = answer(request);
          queueMicrotask(() =>
            (w.__QUILLBORANT_BRIDGE__ as { deliver(m: unknown): void }).deliver({ kind: "reply", id: request.id, ...reply }),
          );
        },
      },
    },
  };
  return posted;
}

describe("desktop transport", () => {
  beforeEach(() => resetDesktopBridgeForTests());
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>).webkit;
  });

  it("sends shell names straight to the shell and wraps every other name in dispatch_command", async () => {
    const posted = installFakeShell(() => ({ ok: true, value: null }));
    const t = createDesktopTransport();
    await t.call("load_window_state", { label: "main" });
    await t.call("load_config");
    await t.call("trigger_scan");
    expect(posted.map((p) => [p.cmd, p.args])).toEqual([
      ["load_window_state", { label: "main" }],
      ["dispatch_command", { name: "load_config", payload: {} }],
      ["dispatch_command", { name: "trigger_scan", payload: {} }],
    ]);
  });

  it("rejects with the shell's text alone", async () => {
    installFakeShell(() => ({ ok: false, error: "unknown command nope" }));
    await expect(createDesktopTransport().call("nope")).rejects.toThrow(/^unknown command nope$/);
  });

  it("fetches a large answer from the address the shell names, and rejects when it is gone", async () => {
    const menu = { artists: [{ value: "Ann", count: 2 }] };
    const fetched: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      fetched.push(url);
      return Promise.resolve(
        url.endsWith("/one") ? new Response(JSON.stringify(menu)) : new Response("no such answer", { status: 404 }),
      );
    });
    try {
      let next = "/one";
      installFakeShell(() => ({ ok: true, fetch: `quillborant://localhost/.reply${next}` }));
      const t = createDesktopTransport();
      await expect(t.call("load_library_menu_items")).resolves.toEqual(menu);
      next = "/two";
      await expect(t.call("load_library_menu_items")).rejects.toThrow("could not be fetched (404)");
      expect(fetched).toEqual(["quillborant://localhost/.reply/one", "quillborant://localhost/.reply/two"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("delivers events to the listeners of that name until they unlisten", async () => {
    installFakeShell(() => ({ ok: true }));
    const t = createDesktopTransport();
    const seen: unknown[] = [];
    const off = await t.listen("stems-ready", (e) => seen.push(e.payload));
    const deliver = (window as unknown as { __QUILLBORANT_BRIDGE__: { deliver(m: unknown): void } }).__QUILLBORANT_BRIDGE__
      .deliver;
    deliver({ kind: "event", event: "stems-ready", payload: { a: 1 } });
    deliver({ kind: "event", event: "setup-error", payload: "x" });
    off();
    deliver({ kind: "event", event: "stems-ready", payload: { a: 2 } });
    expect(seen).toEqual([{ a: 1 }]);
  });
});

describe("browser commands", () => {
  const cases: { name: string; status: number; body: string; outcome: unknown }[] = [
    { name: "500 with an empty body", status: 500, body: "", outcome: new Error("HTTP 500") },
    {
      name: "403 with the server's text",
      status: 403,
      body: "command is not available to remote clients",
      outcome: new Error("command is not available to remote clients"),
    },
    { name: "204", status: 204, body: "", outcome: undefined },
    { name: "200 null", status: 200, body: "null", outcome: null },
    { name: "200 object", status: 200, body: '{"a":1}', outcome: { a: 1 } },
  ];

  it.each(cases)("$name", async ({ status, body, outcome }) => {
    const fetchMock = vi.fn(async () => new Response(status === 204 ? null : body, { status }));
    vi.stubGlobal("fetch", fetchMock);
    const call = createBrowserTransport().call("trigger_scan");
    if (outcome instanceof Error) await expect(call).rejects.toThrow(outcome.message);
    else await expect(call).resolves.toEqual(outcome);
    expect(fetchMock).toHaveBeenCalledWith("/api/cmd/trigger_scan", expect.objectContaining({ method: "POST", body: "{}" }));
    vi.unstubAllGlobals();
  });
});

class FakeSocket {
  static made: FakeSocket[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((m: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  frame(data: unknown) {
    this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) });
  }
}

describe("browser event socket", () => {
  beforeEach(() => {
    FakeSocket.made = [];
  });
  const hub = () => new EventSocketHub(() => "ws://host/ws", (url) => new FakeSocket(url) as unknown as WebSocket);

  it("opens one socket for concurrent registrations and routes frames by type", async () => {
    const h = hub();
    const stems: unknown[] = [];
    const setup: unknown[] = [];
    const a = h.listen("stems-ready", (e) => stems.push(e.payload));
    const b = h.listen("setup-error", (e) => setup.push(e.payload));
    expect(FakeSocket.made).toHaveLength(1);
    FakeSocket.made[0]!.onopen?.();
    await Promise.all([a, b]);
    const socket = FakeSocket.made[0]!;
    socket.frame({ type: "stems-ready", payload: { file_hash: "h" } });
    socket.frame({ payload: 1 });
    socket.frame("not json");
    socket.frame([1, 2]);
    expect(stems).toEqual([{ file_hash: "h" }]);
    expect(setup).toEqual([]);
  });

  it("loses events after a close until the next registration opens a new socket for every listener", async () => {
    const h = hub();
    const seen: unknown[] = [];
    const first = h.listen("stems-ready", (e) => seen.push(e.payload));
    FakeSocket.made[0]!.onopen?.();
    await first;
    FakeSocket.made[0]!.onclose?.();
    const second = h.listen("setup-error", () => undefined);
    FakeSocket.made[1]!.onopen?.();
    await second;
    FakeSocket.made[1]!.frame({ type: "stems-ready", payload: "again" });
    expect(seen).toEqual(["again"]);
  });

  it("keeps a listener whose socket failed to open, and a handler that throws stops no other", async () => {
    const h = hub();
    const seen: unknown[] = [];
    const failing = h.listen("x", () => {
      throw new Error("boom");
    });
    FakeSocket.made[0]!.onerror?.();
    await failing;
    const ok = h.listen("x", (e) => seen.push(e.payload));
    FakeSocket.made[1]!.onopen?.();
    await ok;
    FakeSocket.made[1]!.frame({ type: "x", payload: 7 });
    expect(seen).toEqual([7]);
  });
});

describe("media addresses", () => {
  const endpoint = { port: 41234, session_token: "tok" };
  it.each([
    ["the desktop's media server", true, endpoint, "http://127.0.0.1:41234/s/tok/local/%2Fm%2FA%20%26%20B.mp3"],
    ["the shell's asset scheme before the endpoint is known", true, undefined, "quillborant-asset://localhost/%2Fm%2FA%20%26%20B.mp3"],
    ["a browser's asset route", false, endpoint, "/api/asset?path=%2Fm%2FA%20%26%20B.mp3"],
  ])("go through %s", (_, desktop, known, expected) => {
    expect(mediaUrl("/m/A & B.mp3", desktop, known)).toBe(expected);
  });
});
