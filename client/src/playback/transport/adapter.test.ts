import { describe, expect, it } from "vitest";
import { fakeTransport } from "@/test/harness";
import { browserAdapter, desktopAdapter } from "./adapter";

const path = "C:\\Music\\Björk & Co\\01 Jóga.mp3";

describe("playback adapter", () => {
  it("makes one escaped path segment on the media server, after init, with the injected endpoint", async () => {
    const fake = fakeTransport({});
    const adapter = desktopAdapter(() => ({ port: 41234, session_token: "tok" }));
    expect(() => adapter.toMediaUrl(path)).toThrow("playbackAdapter.init() must be awaited before toMediaUrl");
    await adapter.init();
    expect(adapter.toMediaUrl(path)).toBe("http://127.0.0.1:41234/s/tok/local/C%3A%5CMusic%5CBj%C3%B6rk%20%26%20Co%5C01%20J%C3%B3ga.mp3");
    expect(fake.calls).toEqual([]);
  });

  it("asks the shell for the endpoint without an injected one, and keeps a missing vocal stem missing", async () => {
    const fake = fakeTransport({
      get_media_endpoint: () => ({ port: 5000, session_token: "s" }),
      get_audio_paths: () => ({ instrumental: "/c/i.mp3", vocals: null }),
    });
    const adapter = desktopAdapter(() => undefined);
    expect(await adapter.getAudioPaths("h")).toEqual({ instrumental: "http://127.0.0.1:5000/s/s/local/%2Fc%2Fi.mp3", vocals: null });
    await adapter.getAudioPaths("h");
    expect(fake.callsOf("get_media_endpoint")).toHaveLength(1);
  });

  it("uses the asset route of the page's own server in a browser, without any command for init", async () => {
    const fake = fakeTransport({ get_audio_paths: () => ({ instrumental: "kvx://h/instrumental.mp3", vocals: "/c/v.mp3" }) });
    const adapter = browserAdapter();
    await adapter.init();
    expect(fake.calls).toEqual([]);
    expect(await adapter.getAudioPaths("h")).toEqual({ instrumental: "/api/asset?path=kvx%3A%2F%2Fh%2Finstrumental.mp3", vocals: "/api/asset?path=%2Fc%2Fv.mp3" });
  });
});
