import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderWithProviders } from "@/test/harness";
import { copiedForMs, RemoteControlCode } from "./RemoteControlCard";

const svg = '<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0h1v1H0z"/></svg>';
const link = "http://192.168.1.5:64449/q?t=0123456789abcdef0123456789abcdef";

function answer(response: Response) {
  vi.stubGlobal("fetch", vi.fn(async () => response));
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("pairing card", () => {
  it.each([
    ["no network address", () => new Response(JSON.stringify({ url: null, qrSvg: null }))],
    // A browser page asking a phone server gets its index.html back, which is no answer.
    ["a page instead of an answer", () => new Response("<!doctype html>", { headers: { "Content-Type": "text/html" } })],
    ["a failed request", () => new Response("", { status: 500 })],
  ])("says there is no address for %s", async (_case, response) => {
    answer(response());
    renderWithProviders(<RemoteControlCode />);
    await screen.findByText("No network address found for this device.");
    expect(screen.queryByRole("img")).toBeNull();
  });

  it("shows the code as an SVG data image with the link, and copies the link", async () => {
    answer(new Response(JSON.stringify({ url: link, qrSvg: svg })));
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    renderWithProviders(<RemoteControlCode large />);
    const image = await screen.findByRole("img", { name: "Phone remote" });
    expect(image.getAttribute("src")).toBe(`data:image/svg+xml;utf8,${encodeURIComponent(svg)}`);
    expect(screen.getByText(link)).toBeTruthy();

    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    await screen.findByRole("button", { name: "Link copied" });
    expect(writeText).toHaveBeenCalledWith(link);
    act(() => vi.advanceTimersByTime(copiedForMs));
    await screen.findByRole("button", { name: "Copy link" });
  });

  it("says so when the link cannot be copied", async () => {
    answer(new Response(JSON.stringify({ url: link, qrSvg: svg })));
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: vi.fn(async () => Promise.reject(new Error("denied"))) } });
    renderWithProviders(<RemoteControlCode />);
    fireEvent.click(await screen.findByRole("button", { name: "Copy link" }));
    await waitFor(() => expect(screen.getByText("Could not copy the link")).toBeTruthy());
    expect(screen.queryByRole("button", { name: "Link copied" })).toBeNull();
  });
});
