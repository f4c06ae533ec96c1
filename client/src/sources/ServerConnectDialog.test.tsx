import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import type { AppConfig, JellyfinLoginResult, LibrarySource, NavidromeLoginResult } from "@/records/types";
import { closeDialog, dialogModeStore, openDialog } from "@/ui/dialogMode";
import { librarySearch } from "@/queries/libraryFilters";
import { JellyfinConnectDialog, NavidromeConnectDialog } from "./ServerConnectDialog";
import { canConnect, formComplete, loginArgs, reachedHost, serverScreens } from "./serverConnect";

const jellyfin: JellyfinLoginResult = {
  server_url: "https://jf.local",
  server_name: "Den",
  user_id: "u1",
  username: "Ann",
  access_token: "tok",
  device_id: "0123456789abcdef01234567",
  libraries: [
    { id: "a", name: "Music", collection_type: "music" },
    { id: "b", name: "Videos", collection_type: null },
  ],
  libraries_error: null,
};
const navidrome: NavidromeLoginResult = { server_url: "https://nd.local", server_name: null, server_version: "1.16.1", username: "ann" };

function servers(handlers: Record<string, (args: unknown) => unknown> = {}, config: AppConfig = {}) {
  let stored = config;
  return fakeTransport({
    load_config: () => stored,
    jellyfin_login: () => jellyfin,
    navidrome_login: () => navidrome,
    set_library_source: (args) => (stored = { ...stored, library_source: (args as { source: LibrarySource }).source }),
    load_songs_meta: () => ({ count: 0, folder: "", processed_count: 0, songs_count: 0, videos_count: 0, analyzed_count: 0 }),
    load_songs: () => ({ folder: "", count: 0, processed: [], processed_count: 0, analyzed_count: 0, analysis_busy_count: 0 }),
    load_library_menu_items: () => ({}),
    load_analysis_queue: () => ({ entries: {} }),
    jellyfin_ping: () => ({ reachable: true, server_name: "Den" }),
    navidrome_ping: () => ({ reachable: true, server_name: null }),
    ...handlers,
  });
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const connectButton = () => screen.getByText("Connect", { selector: "button" }) as HTMLButtonElement;

async function fill(prefix: "jelly" | "navi", url: string, user: string, password: string) {
  const field = (id: string) => document.getElementById(`${prefix}-${id}`) as HTMLInputElement;
  await userEvent.clear(field("url"));
  if (url) await userEvent.type(field("url"), url);
  await userEvent.clear(field("user"));
  if (user) await userEvent.type(field("user"), user);
  await userEvent.clear(field("pass"));
  if (password) await userEvent.type(field("pass"), password);
}

afterEach(() => act(() => closeDialog()));

describe("server connection rules", () => {
  it("sends the address and name trimmed and the password as typed", () => {
    expect(loginArgs({ url: "  https://jf.local/// ", username: " ann ", password: " pw " })).toEqual({
      baseUrl: "https://jf.local",
      username: "ann",
      password: " pw ",
    });
    expect(formComplete({ url: "x", username: "a", password: "   " })).toBe(true);
    expect(formComplete({ url: "x", username: "   ", password: "p" })).toBe(false);
    expect(formComplete({ url: " ", username: "a", password: "p" })).toBe(false);
    expect(reachedHost({ server_name: null, server_url: "https://x" })).toBe("https://x");
    expect(reachedHost({ server_name: "", server_url: "" })).toBe(null);
  });

  it("offers Connect only when the libraries were listed and, when there are some, one is ticked", () => {
    const form = { url: "x", username: "a", password: "p" };
    const screen = serverScreens.jellyfin;
    expect(canConnect(screen, form, false, jellyfin, [])).toBe(false);
    expect(canConnect(screen, form, false, jellyfin, ["b"])).toBe(true);
    expect(canConnect(screen, form, true, jellyfin, ["b"])).toBe(false);
    expect(canConnect(screen, form, false, { ...jellyfin, libraries: [] }, [])).toBe(true);
    expect(canConnect(screen, form, false, { ...jellyfin, libraries: [], libraries_error: "Jellyfin list libraries: x" }, [])).toBe(false);
    expect(canConnect(serverScreens.navidrome, form, false, navidrome, [])).toBe(true);
    expect(canConnect(serverScreens.navidrome, form, false, undefined, [])).toBe(false);
  });
});

describe("jellyfin connection dialog", () => {
  it("tests, lists the libraries, stores the ticked ones in their order and closes", async () => {
    const api = servers({}, { library_source: { kind: "folder", path: "/m" } });
    openDialog("jellyfin-connect");
    const { client } = renderWithProviders(<JellyfinConnectDialog />);
    librarySearch.set("old search");
    expect(await screen.findByText("Current library will be cleared")).toBeTruthy();
    expect(button("Test connection").disabled).toBe(true);

    await fill("jelly", "  https://jf.local// ", " Ann ", " secret ");
    await userEvent.click(button("Test connection"));
    expect(api.callsOf("jellyfin_login")).toEqual([{ baseUrl: "https://jf.local", username: "Ann", password: " secret " }]);
    expect(await screen.findByRole("button", { name: "Reached: Den" })).toBeTruthy();
    expect(connectButton().disabled).toBe(true);

    await userEvent.click(screen.getByRole("checkbox", { name: "Videos" }));
    await userEvent.click(screen.getByRole("checkbox", { name: "Music" }));
    await userEvent.click(connectButton());
    await waitFor(() => expect(dialogModeStore.get()).toBe(null));
    expect(api.callsOf("jellyfin_login")).toHaveLength(2);
    expect(api.callsOf("set_library_source")).toEqual([
      {
        source: {
          kind: "jellyfin",
          base_url: "https://jf.local",
          user_id: "u1",
          username: "Ann",
          access_token: "tok",
          device_id: "0123456789abcdef01234567",
          library_ids: ["b", "a"],
        },
      },
    ]);
    expect(librarySearch.get()).toBe("");
    expect(await screen.findByText("Library now reads from Den")).toBeTruthy();
    expect(client.getQueryData(["jellyfin-health"])).toBeTruthy();
  });

  it("says when the libraries could not be listed instead of offering everything", async () => {
    servers({ jellyfin_login: () => ({ ...jellyfin, libraries: [], libraries_error: "Jellyfin list libraries: HTTP status 500 Internal Server Error" }) });
    openDialog("jellyfin-connect");
    renderWithProviders(<JellyfinConnectDialog />);
    await fill("jelly", "https://jf.local", "Ann", "pw");
    await userEvent.click(button("Test connection"));
    expect(
      await screen.findByText(
        "The libraries of this account could not be listed: Jellyfin list libraries: HTTP status 500 Internal Server Error. Test the connection again before connecting.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/everything the account can see/)).toBe(null);
    expect(connectButton().disabled).toBe(true);
  });

  it("lets an account without libraries connect, and any edit undoes the test", async () => {
    const api = servers({ jellyfin_login: () => ({ ...jellyfin, server_name: null, libraries: [] }) });
    openDialog("jellyfin-connect");
    renderWithProviders(<JellyfinConnectDialog />);
    await fill("jelly", "https://jf.local", "Ann", "pw");
    await userEvent.click(button("Test connection"));
    // No name: the address stands for the server.
    expect(await screen.findByRole("button", { name: "Reached: https://jf.local" })).toBeTruthy();
    expect(screen.getByText("This server didn't report any libraries, so everything the account can see will be imported.")).toBeTruthy();
    expect(connectButton().disabled).toBe(false);

    await userEvent.type(document.getElementById("jelly-pass") as HTMLInputElement, "x");
    expect(connectButton().disabled).toBe(true);
    expect(screen.queryByText(/didn't report any libraries/)).toBe(null);
    expect(button("Test connection")).toBeTruthy();
    expect(api.callsOf("set_library_source")).toEqual([]);
  });

  it("reports a refused test and a failed connect and stays open", async () => {
    let refuse = true;
    servers({
      jellyfin_login: () => {
        if (refuse) throw new Error("Jellyfin login: HTTP status 401 Unauthorized");
        return jellyfin;
      },
      set_library_source: () => {
        throw new Error("Jellyfin server info: HTTP status 401 Unauthorized");
      },
    });
    openDialog("jellyfin-connect");
    renderWithProviders(<JellyfinConnectDialog />);
    await fill("jelly", "https://jf.local", "Ann", "bad");
    await userEvent.click(button("Test connection"));
    expect(await screen.findByText("Could not reach server: Jellyfin login: HTTP status 401 Unauthorized")).toBeTruthy();
    expect(button("Could not reach server: Jellyfin login: HTTP status 401 Unauthorized")).toBeTruthy();
    expect(connectButton().disabled).toBe(true);

    refuse = false;
    await fill("jelly", "https://jf.local", "Ann", "good");
    await userEvent.click(button("Test connection"));
    await userEvent.click(await screen.findByRole("checkbox", { name: "Music" }));
    await userEvent.click(connectButton());
    expect(await screen.findByText("Login failed: Jellyfin server info: HTTP status 401 Unauthorized")).toBeTruthy();
    expect(dialogModeStore.get()).toBe("jellyfin-connect");
  });
});

describe("navidrome connection dialog", () => {
  it("stores the typed password, which the sign-in does not answer", async () => {
    const api = servers();
    openDialog("navidrome-connect");
    const { client } = renderWithProviders(<NavidromeConnectDialog />);
    expect(await screen.findByRole("dialog", { name: "Connect to Navidrome" })).toBeTruthy();
    expect(screen.queryByText("Current library will be cleared")).toBe(null);
    await fill("navi", "https://nd.local/", "ann", " pass word ");
    await userEvent.click(button("Test connection"));
    await userEvent.click(await screen.findByText("Connect", { selector: "button:not([disabled])" }));
    await waitFor(() => expect(dialogModeStore.get()).toBe(null));
    expect(api.callsOf("set_library_source")).toEqual([
      { source: { kind: "navidrome", base_url: "https://nd.local", username: "ann", password: " pass word " } },
    ]);
    expect(client.getQueryData(["navidrome-health"])).toMatchObject({ reachable: true, version: "1.16.1" });
  });
});
