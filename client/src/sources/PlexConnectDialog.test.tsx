import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import type { AppConfig, PlexPinPollResult, PlexServer, PlexSource } from "@/records/types";
import { closeDialog, dialogModeStore, openDialog } from "@/ui/dialogMode";
import { librarySearch } from "@/queries/libraryFilters";
import { PlexConnectDialog } from "./PlexConnectDialog";
import { canTestServer, plexSourceFor, tickedTitles, toggleLibrary, trimServerUrl } from "./plexConnect";

const den: PlexServer = {
  server_url: "https://den.local:32400",
  server_name: "Den",
  server_id: "den-id",
  username: "ann",
  access_token: "tok",
  client_id: "cid",
  sections: [
    { id: "1", title: "A" },
    { id: "2", title: "B" },
  ],
  owned: true,
};
const friend: PlexServer = { ...den, server_url: "https://friend:32400", server_name: "Friend", server_id: "f", owned: false, sections: [] };
const pin = { pin_id: "7001", code: "QB7001", client_id: "cid", auth_url: "https://app.plex.tv/auth#?code=QB7001", expires_in: 1800 };

function plex(handlers: Record<string, (args: unknown) => unknown> = {}, config: AppConfig = {}) {
  let stored = config;
  return fakeTransport({
    load_config: () => stored,
    plex_begin_pin: () => pin,
    plex_poll_pin: () => ({ authorized: false, servers: [] }),
    set_library_source: (args) => (stored = { ...stored, library_source: { ...(args as { source: PlexSource }).source, access_token: "[redacted]" } }),
    load_songs_meta: () => ({ count: 0, folder: "", processed_count: 0, songs_count: 0, videos_count: 0, analyzed_count: 0 }),
    load_songs: () => ({ folder: "", count: 0, processed: [], processed_count: 0, analyzed_count: 0, analysis_busy_count: 0 }),
    load_library_menu_items: () => ({}),
    load_analysis_queue: () => ({ entries: {} }),
    plex_ping: () => ({ reachable: true, server_name: "Den" }),
    ...handlers,
  });
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  vi.spyOn(window, "open").mockReturnValue(null);
  openDialog("plex-connect");
});
afterEach(() => {
  act(() => closeDialog());
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("plex sign-in rules", () => {
  it("trims the typed address, keeps ticks in order and names them in the server's order", () => {
    expect(trimServerUrl("  https://x:32400/// ")).toBe("https://x:32400");
    expect(canTestServer("   ", "t", false)).toBe(false);
    expect(canTestServer("x", "", false)).toBe(false);
    expect(canTestServer("x", " ", true)).toBe(false);
    expect(canTestServer("x", " ", false)).toBe(true);
    const ticked = toggleLibrary(toggleLibrary([], "2", true), "1", true);
    expect(ticked).toEqual(["2", "1"]);
    expect(toggleLibrary(ticked, "2", false)).toEqual(["1"]);
    expect(tickedTitles(den, ticked)).toBe("A, B");
    expect(plexSourceFor(den, ticked)).toEqual({
      kind: "plex",
      base_url: den.server_url,
      server_name: "Den",
      machine_id: "den-id",
      username: "ann",
      access_token: "tok",
      client_id: "cid",
      section_ids: ["2", "1"],
    });
  });
});

describe("plex sign-in dialog", () => {
  it("signs in by PIN, offers the servers and stores the ticked libraries", async () => {
    let approved = false;
    const api = plex({ plex_poll_pin: (): PlexPinPollResult => (approved ? { authorized: true, servers: [den, friend] } : { authorized: false, servers: [] }) });
    const { client } = renderWithProviders(<PlexConnectDialog />);
    librarySearch.set("old search");
    await userEvent.click(button("Sign in with Plex"));
    expect(window.open).toHaveBeenCalledWith(pin.auth_url, "_blank", "noopener,noreferrer");
    expect(api.callsOf("plex_begin_pin")).toEqual([{}]);
    expect(await screen.findByText("Waiting for approval in Plex…")).toBeTruthy();
    expect(screen.getByText("Approve code QB7001 in the browser. You can keep using this window.")).toBeTruthy();
    // While the PIN exists the same button only opens the sign-in page again.
    await userEvent.click(button("Open Plex sign-in"));
    expect(api.callsOf("plex_begin_pin")).toHaveLength(1);
    expect(window.open).toHaveBeenCalledTimes(2);

    approved = true;
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Select a server" }).textContent).toBe("Den"), { timeout: 5000 });
    expect(api.callsOf("plex_poll_pin")[0]).toEqual({ pinId: "7001", clientId: "cid" });
    const connect = button("Connect selected libraries");
    expect(connect.disabled).toBe(true);
    await userEvent.click(screen.getByRole("checkbox", { name: "B" }));
    await userEvent.click(screen.getByRole("checkbox", { name: "A" }));
    await userEvent.click(connect);

    await waitFor(() => expect(dialogModeStore.get()).toBe(null));
    const source = (api.callsOf("set_library_source")[0] as { source: { section_ids: string[] } }).source;
    expect(source.section_ids).toEqual(["2", "1"]);
    expect(await screen.findByText("Library now reads A, B from Den")).toBeTruthy();
    expect(client.getQueryData(["plex-health"])).toMatchObject({ reachable: true, server_name: "Den" });
    expect((client.getQueryData(["config"]) as AppConfig).library_source?.kind).toBe("plex");
    expect(librarySearch.get()).toBe("");
  });

  it("clears the ticks when another server is chosen and says when it has no music", async () => {
    plex({ plex_poll_pin: () => ({ authorized: true, servers: [den, friend] }) });
    renderWithProviders(<PlexConnectDialog />);
    await userEvent.click(button("Sign in with Plex"));
    await userEvent.click(await screen.findByRole("checkbox", { name: "A" }));
    expect(button("Connect selected libraries").disabled).toBe(false);
    await userEvent.click(screen.getByRole("combobox", { name: "Select a server" }));
    await userEvent.click(await screen.findByRole("option", { name: "Friend (shared)" }));
    expect(await screen.findByText("This server did not expose any music libraries. Movie and TV libraries are not imported.")).toBeTruthy();
    expect(button("Connect selected libraries").disabled).toBe(true);
  });

  it("tests a typed server as typed and keeps the fields when it fails", async () => {
    let fail = true;
    const api = plex({
      plex_manual_login: () => {
        if (fail) throw new Error("Plex verify server: HTTP status 401 Unauthorized");
        return den;
      },
    });
    renderWithProviders(<PlexConnectDialog />);
    await userEvent.click(button("Advanced"));
    const url = screen.getByLabelText("Plex Media Server URL") as HTMLInputElement;
    const token = screen.getByLabelText("Plex token") as HTMLInputElement;
    expect(token.type).toBe("password");
    await userEvent.type(url, "   ");
    await userEvent.type(token, " t ");
    expect(button("Test server").disabled).toBe(true);
    await userEvent.type(url, "https://den.local:32400//");
    await userEvent.click(button("Test server"));
    expect(await screen.findByText("Could not reach Plex: Plex verify server: HTTP status 401 Unauthorized")).toBeTruthy();
    expect(api.callsOf("plex_manual_login")).toEqual([{ baseUrl: "https://den.local:32400", accessToken: " t " }]);
    expect(url.value).toBe("   https://den.local:32400//");
    expect(token.value).toBe(" t ");

    fail = false;
    await userEvent.click(button("Test server"));
    expect(await screen.findByRole("checkbox", { name: "A" })).toBeTruthy();
    await userEvent.click(button("Cancel"));
    expect(dialogModeStore.get()).toBe(null);
  });

  it("says when a sign-in finds no server, or a poll fails, and starts again", async () => {
    let answer: () => PlexPinPollResult = () => ({ authorized: true, servers: [] });
    plex({ plex_poll_pin: () => answer() });
    renderWithProviders(<PlexConnectDialog />);
    await userEvent.click(button("Sign in with Plex"));
    expect(await screen.findByText("Plex sign-in succeeded, but no reachable media servers were discovered.")).toBeTruthy();
    expect(button("Sign in with Plex")).toBeTruthy();

    answer = () => {
      throw new Error("Plex check hosted sign-in: HTTP status 404 Not Found");
    };
    await userEvent.click(button("Sign in with Plex"));
    expect(await screen.findByText("Plex sign-in failed: Plex check hosted sign-in: HTTP status 404 Not Found")).toBeTruthy();
    expect(button("Sign in with Plex")).toBeTruthy();
  });

  it("shows the discovering texts while a poll is slow and drops its answer when the dialog closes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let release: (value: PlexPinPollResult) => void = () => undefined;
    const api = plex({ plex_poll_pin: () => new Promise<PlexPinPollResult>((resolve) => (release = resolve)) });
    renderWithProviders(<PlexConnectDialog />);
    await userEvent.click(button("Sign in with Plex"));
    await act(() => vi.advanceTimersByTimeAsync(1600));
    expect(screen.getByText("Signed in. Looking for your Plex server…")).toBeTruthy();
    expect(screen.getByText("Checking the addresses Plex advertised. Slow or unreachable addresses can take a moment.")).toBeTruthy();
    // A poll still outstanding is not started again.
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(api.callsOf("plex_poll_pin")).toHaveLength(1);

    act(() => closeDialog());
    release({ authorized: true, servers: [] });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.queryByText("Plex sign-in succeeded, but no reachable media servers were discovered.")).toBeNull();
    expect(api.callsOf("plex_poll_pin")).toHaveLength(1);
    act(() => openDialog("plex-connect"));
    expect(button("Sign in with Plex")).toBeTruthy();
  });

  it("warns that the library is replaced when a source is configured, and reports a failed begin", async () => {
    plex(
      {
        plex_begin_pin: () => {
          throw new Error("Plex start hosted sign-in: timed out");
        },
      },
      { library_source: { kind: "folder", path: "/m" } },
    );
    renderWithProviders(<PlexConnectDialog />);
    expect(await screen.findByText("Current library will be cleared")).toBeTruthy();
    await userEvent.click(button("Sign in with Plex"));
    expect(await screen.findByText("Could not start Plex sign-in: Plex start hosted sign-in: timed out")).toBeTruthy();
    expect(window.open).not.toHaveBeenCalled();
  });
});
