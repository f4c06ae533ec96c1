import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderWithProviders } from "@/test/harness";
import { dialogModeStore, openDialog } from "@/ui/dialogMode";
import { RemoteControlDialog } from "./RemoteControlDialog";

const svg = '<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0h1v1H0z"/></svg>';
const link = "http://192.168.1.5:64449/q?t=0123456789abcdef0123456789abcdef";

const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));
const ringed = () => [...document.querySelectorAll(".nav-focus")].map((element) => element.textContent?.trim());

afterEach(() => {
  act(() => openDialog(null));
  vi.unstubAllGlobals();
});

describe("phone remote dialog", () => {
  it("rings the control that Return presses: the link's copy, then Close", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ url: link, qrSvg: svg }))));
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    renderWithProviders(<RemoteControlDialog />);
    act(() => openDialog("remote-control"));
    await screen.findByRole("button", { name: "Copy link" });
    // A confirm right after opening is not taken.
    await act(() => new Promise((done) => setTimeout(done, 200)));
    press("ArrowDown");
    press("ArrowUp");
    expect(ringed()).toEqual(["Copy link"]);
    press("Enter");
    await screen.findByRole("button", { name: "Link copied" });
    expect(writeText).toHaveBeenCalledWith(link);
    press("ArrowDown");
    expect(ringed()).toEqual(["Close"]);
    press("Enter");
    await waitFor(() => expect(dialogModeStore.get()).toBeNull());
  });
});
