import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { builtInShaders, legacyThemeKey, themeList, type CustomBackground } from "@/records/themes";
import type { AppConfig } from "@/records/types";
import type { AnalyserOutput } from "@/records/backgrounds";
import { advanceFrame, newFloatUniforms, newFrameState, newWaveBytes } from "./shaders/frameUpdate";
import { checkAddedBackground, shaderFailureText } from "./shaders/shaderCheck";
import { loadShaderSource } from "./shaders/shaderSource";
import { StockVideoLibrary } from "./stock/stockVideoLibrary";
import { StockVideoPlayer } from "./stock/StockVideoPlayer";
import { flavorsWithoutStockVideos } from "@/ui/stockVideos";
import { BackgroundManagerDialog } from "./manager/BackgroundManagerDialog";
import { fileNameOf, nameWithoutExtension } from "./manager/files";

afterEach(() => vi.unstubAllGlobals());

describe("an older stored theme index", () => {
  const themes = themeList({ is_video: false }, [{ id: "c1", name: "Beach" }]);
  it("reads alike wherever it is read: 10 was the stock videos before the pitch guide came", () => {
    expect(builtInShaders[10]!.id).toBe("pitch-guide");
    expect(
      [0, 9, 10, 11, 12, 40, -1, 2.5, null].map((raw) => legacyThemeKey(themes, raw)),
    ).toEqual(["shader:plasma", "shader:oscilloscope", "pixabay", "custom:c1", null, null, null, "shader:plasma", "shader:plasma"]);
    const video = themeList({ is_video: true }, []);
    expect(legacyThemeKey(video, 11)).toBeNull(); // the source video is never named by an index
  });
});

const output = (volume: number): AnalyserOutput => ({
  volume,
  low: 0.1,
  mid: 0.2,
  high: 0.3,
  centroid: 0.7,
  pitch: 0.4,
  energy: 0.6,
  hue: 2.5,
  flow: 1.5,
  wave: Float32Array.from({ length: 256 }, (_, i) => (i === 0 ? -1 : i === 1 ? 1 : i === 2 ? 2 : 0)),
});

describe("a surface's frame update", () => {
  it("fades the audio in and out with a 0.4 s time constant and runs the clocks only while playing", () => {
    const state = newFrameState();
    const uniforms = newFloatUniforms();
    const wave = newWaveBytes();
    expect(advanceFrame(state, uniforms, wave, 0.4, true, output(0.5))).toBe(true);
    expect(state.reactiveBlend).toBeCloseTo(1 - Math.exp(-1), 9);
    expect(uniforms.uTimeFast.value).toBeCloseTo(0.4 * (1 + 1.4 * 0.5 * state.reactiveBlend), 9);
    expect(uniforms.uTimeSlow.value).toBeCloseTo(0.4 * Math.max(0.35, 1 - 0.65 * 0.5 * state.reactiveBlend), 9);
    expect([uniforms.uCentroid.value, uniforms.uHue.value, uniforms.uFlow.value]).toEqual([0.7, 2.5, 1.5]);
    expect([wave[0], wave[1], wave[2], wave[3]]).toEqual([0, 255, 255, 127]);

    // Paused: the picture stands still, but the microphone going away still fades the audio.
    const time = state.time;
    expect(advanceFrame(state, uniforms, wave, 0.4, false, null)).toBe(true);
    expect(state.time).toBe(time);
    expect(state.reactiveBlend).toBeCloseTo((1 - Math.exp(-1)) * Math.exp(-1), 9);
    expect([uniforms.uVolume.value, uniforms.uCentroid.value, uniforms.uPitch.value]).toEqual([0, 0.5, 0.5]);
    expect(wave.every((t) => t === 127)).toBe(true);
    // Silent already: nothing to upload.
    expect(advanceFrame(state, uniforms, wave, 0.016, true, null)).toBe(false);
    expect(uniforms.uTime.value).toBeCloseTo(time + 0.016, 9);
  });
});

describe("the stock-video library", () => {
  it("queues new addresses behind the queued ones, never twice, and falls back cyclically", () => {
    const library = new StockVideoLibrary(() => 0);
    library.registerUrls("city", ["a", "b"]);
    library.registerUrls("city", ["b", "c", "d"]);
    expect(library.queueLength("city")).toBe(4);
    const pulled = [1, 2, 3, 4].map(() => library.pullUrl("city", false));
    expect(pulled.slice(0, 2).sort()).toEqual(["a", "b"]);
    expect(pulled.slice(2).sort()).toEqual(["c", "d"]);
    expect(library.pullUrl("city", false)).toBeNull();
    expect([1, 2, 3, 4, 5].map(() => library.pullUrl("city", true))).toEqual(["a", "b", "c", "d", "a"]);
  });

  it("never pulls an evicted address again, and keeps flavours apart", () => {
    const library = new StockVideoLibrary();
    library.registerUrls("space", ["one"]);
    library.registerUrls("city", ["x", "y"]);
    library.markReady("x");
    library.removeUrl("city", "x");
    expect(library.isReady("x")).toBe(false);
    expect([1, 2, 3].map(() => library.pullUrl("city", true))).toEqual(["y", "y", "y"]);
    expect([1, 2].map(() => library.pullUrl("space", true))).toEqual(["one", "one"]);
    expect(library.pullUrl("nature", true)).toBeNull();
  });
});

describe("custom shaders", () => {
  it("cuts a long compiler log to 317 characters and an ellipsis", () => {
    const log = "e".repeat(500);
    expect(shaderFailureText(log)).toBe(`Shader did not compile: ${"e".repeat(317)}…`);
    expect(shaderFailureText("e".repeat(320))).toBe(`Shader did not compile: ${"e".repeat(320)}`);
  });

  it("refuses a linked shader above 256 KiB, before reading when the size is announced", async () => {
    const background = (url: string): CustomBackground => ({ id: "s", name: "S", background_type: "shader", source: { kind: "url", url } });
    const answers: Record<string, Response> = {
      "https://x/big": new Response("void main(){}", { headers: { "content-length": "262145" } }),
      "https://x/long": new Response("é".repeat(131073)),
      "https://x/gone": new Response("", { status: 404 }),
      "https://x/ok": new Response("void main() {}"),
    };
    vi.stubGlobal("fetch", (url: string) => Promise.resolve(answers[url]!));
    await expect(loadShaderSource(background("https://x/big"))).rejects.toThrow("Shader exceeds 256 KiB limit");
    await expect(loadShaderSource(background("https://x/long"))).rejects.toThrow("Shader exceeds 256 KiB limit");
    await expect(loadShaderSource(background("https://x/gone"))).rejects.toThrow("Shader request failed with HTTP 404");
    await expect(loadShaderSource(background("https://x/ok"))).resolves.toBe("void main() {}");
    await expect(loadShaderSource({ id: "i", name: "I", background_type: "image" })).rejects.toThrow("Custom background is not a shader");
  });

  it("stops reading a linked shader without a length one byte past 256 KiB", async () => {
    let pulled = 0;
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        const chunk = new Uint8Array(1000).fill(32);
        pulled += chunk.length;
        controller.enqueue(chunk);
      },
      cancel() {
        cancelled = true;
      },
    });
    vi.stubGlobal("fetch", () => Promise.resolve(new Response(endless)));
    const background: CustomBackground = { id: "s", name: "S", background_type: "shader", source: { kind: "url", url: "https://x/endless" } };
    await expect(loadShaderSource(background)).rejects.toThrow("Shader exceeds 256 KiB limit");
    expect(cancelled).toBe(true);
    expect(pulled).toBeLessThan(262144 + 1 + 16 * 1000); // a few chunks ahead of the reader at most
    const exact = new Response(new Uint8Array(262144).fill(32));
    vi.stubGlobal("fetch", () => Promise.resolve(exact));
    await expect(loadShaderSource(background)).resolves.toHaveLength(262144);
  });

  it("takes a new shader that does not compile out again", async () => {
    const before: CustomBackground[] = [{ id: "old", name: "Old", background_type: "shader" }];
    const added: AppConfig = { custom_backgrounds: [...before, { id: "new", name: "New", background_type: "shader", source: { kind: "managed" } }] };
    const after: AppConfig = { custom_backgrounds: before };
    const fake = fakeTransport({ remove_custom_background: () => after });
    const stored: AppConfig[] = [];
    await expect(checkAddedBackground(before, added, (c) => stored.push(c), async () => "0:3: syntax error", async () => "void main() {")).rejects.toThrow(
      "Shader did not compile: 0:3: syntax error",
    );
    expect(fake.callsOf("remove_custom_background")).toEqual([{ id: "new" }]);
    expect(stored).toEqual([after]);
    await expect(checkAddedBackground(before, added, () => undefined, async () => null, async () => "void main() {}")).resolves.toBe(added);
  });
});

describe("the stock-video player with nothing in the cache", () => {
  const media = { init: async () => undefined, toMediaUrl: (path: string) => `media:${path}` };

  it("gives way at once, with the notice only the first time in a run, until a video is there", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
    let cached: string[] = [];
    const fake = fakeTransport({ fetch_pixabay_videos: () => cached });
    const failures: unknown[][] = [];
    const onFailed = (...args: unknown[]) => failures.push(args);
    render(<StockVideoPlayer flavor="nature" playing media={media} onReady={() => undefined} onFailed={onFailed} />);
    await waitFor(() => expect(failures).toEqual([["No stock videos are downloaded yet; using the default visual", { notice: true }]]));
    expect(flavorsWithoutStockVideos.get().has("nature")).toBe(true);
    cleanup();

    render(<StockVideoPlayer flavor="nature" playing media={media} onReady={() => undefined} onFailed={onFailed} />);
    await waitFor(() => expect(failures).toHaveLength(2));
    expect(failures[1]).toEqual(["No stock videos are downloaded yet; using the default visual", { notice: false }]);
    cleanup();

    // A download announced meanwhile, and a cache that holds a video: nothing to give up.
    fake.emit("pixabay-video-downloaded", { flavor: "nature", path: "/videos/nature/1.mp4", evicted_path: null });
    expect(flavorsWithoutStockVideos.get().has("nature")).toBe(false);
    cached = ["/videos/nature/1.mp4"];
    render(<StockVideoPlayer flavor="nature" playing media={media} onReady={() => undefined} onFailed={onFailed} />);
    await waitFor(() => expect(fake.callsOf("fetch_pixabay_videos")).toHaveLength(6));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(failures).toHaveLength(2);
    expect(flavorsWithoutStockVideos.get().has("nature")).toBe(false);
  });
});

describe("the background manager", () => {
  const config: AppConfig = {
    custom_backgrounds: [
      { id: "a", name: "Sunset", background_type: "image", source: { kind: "managed", file_name: "a.png" } },
      { id: "b", name: "Rain", background_type: "video", source: { kind: "url", url: "https://x/rain.mp4" } },
    ],
  };

  function open(handlers: Record<string, (args: unknown) => unknown> = {}) {
    const fake = fakeTransport({ load_config: () => config, ...handlers });
    renderWithProviders(<BackgroundManagerDialog open onClose={() => undefined} />);
    return fake;
  }

  it("lists the backgrounds and removes one only at the second click on the same row", async () => {
    const fake = open({ remove_custom_background: () => ({ custom_backgrounds: [(config.custom_backgrounds as unknown[])[1]] }) });
    await screen.findByText("Custom backgrounds (2)");
    expect(screen.getByText("Uploaded file")).toBeTruthy();
    expect(screen.getByText("Link")).toBeTruthy();
    expect(screen.getByText("Video")).toBeTruthy();
    const [first, second] = screen.getAllByRole("button", { name: "Remove" });
    fireEvent.click(first!);
    fireEvent.click(second!);
    expect(screen.getAllByRole("button", { name: "Confirm remove" })).toHaveLength(1);
    expect(fake.callsOf("remove_custom_background")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Confirm remove" }));
    await screen.findByText("Custom backgrounds (1)");
    expect(fake.callsOf("remove_custom_background")).toEqual([{ id: "b" }]);
    await screen.findByText("Background removed");
  });

  it("adds a link as typed and shows the back end's refusal", async () => {
    const fake = open({
      add_custom_background_url: () => {
        throw new Error("background URL must use HTTPS");
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Add background" }));
    fireEvent.click(screen.getByRole("button", { name: "Link" }));
    const add = () => screen.getAllByRole("button", { name: "Add background" }).at(-1)!;
    expect((add() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("My background"), { target: { value: "  " } });
    fireEvent.change(screen.getByPlaceholderText("https://example.com/background.mp4"), { target: { value: "http://x/a.png" } });
    expect((add() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("My background"), { target: { value: "Sky" } });
    fireEvent.click(add());
    await screen.findByText("background URL must use HTTPS");
    expect(fake.callsOf("add_custom_background_url")).toEqual([{ name: "Sky", url: "http://x/a.png" }]);
  });

  it("uploads in a browser, names it after the file, and reports a refused upload", async () => {
    open();
    vi.stubGlobal("fetch", () => Promise.resolve(new Response("", { status: 405 })));
    fireEvent.click(await screen.findByRole("button", { name: "Add background" }));
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(input.accept).toBe(".jpg,.jpeg,.png,.webp,.glsl,.frag,.fs,.mp4,.webm");
    fireEvent.change(input, { target: { files: [new File(["x"], "holiday.final.mp4")] } });
    expect((screen.getByPlaceholderText("My background") as HTMLInputElement).value).toBe("holiday.final");
    fireEvent.click(screen.getAllByRole("button", { name: "Add background" }).at(-1)!);
    await waitFor(() => expect(screen.getByText("HTTP 405")).toBeTruthy());
  });

  it("moves through the rows and the footer with the keys, and closes with Back", async () => {
    fakeTransport({ load_config: () => config });
    const closed: boolean[] = [];
    renderWithProviders(<BackgroundManagerDialog open onClose={() => closed.push(true)} />);
    await screen.findByText("Custom backgrounds (2)");
    const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));
    const ringed = () => [...document.querySelectorAll(".dialog .nav-focus")].map((e) => e.textContent);
    expect(ringed()).toEqual(["Remove"]);
    press("ArrowUp");
    expect(ringed()).toEqual(["Add background"]);
    press("ArrowUp");
    expect(ringed()).toEqual(["Close"]);
    press("Escape");
    expect(closed).toEqual([true]);
  });

  it("splits paths at either separator", () => {
    expect(fileNameOf("C:\\Users\\me\\clip.MP4")).toBe("clip.MP4");
    expect(fileNameOf("/home/me/holiday.final.mp4")).toBe("holiday.final.mp4");
    expect(nameWithoutExtension("holiday.final.mp4")).toBe("holiday.final");
    expect(nameWithoutExtension(".png")).toBe(".png");
  });
});
