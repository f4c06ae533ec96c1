import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { addRow, chooseValue, initialLineup, lineupChecks, type Row } from "./lineupRows";
import type { MicTransport } from "./micTransport";
import { MultiplayerSetupDialog } from "./MultiplayerSetupDialog";

const device = (id: string, name = id) => ({ deviceId: id, label: `WASAPI: ${name}`, name });
const devices = [device("a", "Mic A"), device("b", "Mic B"), device("c", "Mic C")];

describe("lineup rows", () => {
  it("starts with two rows, the preferred microphone first", () => {
    expect(initialLineup(null, devices, ["Ann"], "Ann", "Mic B")).toEqual([
      { id: "player-1", profile: "Ann", microphoneId: "b", color: "rose" },
      { id: "player-2", profile: null, microphoneId: "a", color: "fuchsia" },
    ]);
  });

  it("brings back a remembered lineup: a deleted profile as a guest, an unplugged microphone kept", () => {
    const rows = initialLineup(
      [
        { id: "player-1", profile: "Gone", microphoneId: "unplugged", color: "amber" },
        { id: "player-2", profile: "Ann", microphoneId: "a", color: "emerald" },
      ],
      devices,
      ["Ann"],
      null,
      null,
    );
    expect(rows).toEqual([
      { id: "player-1", profile: null, microphoneId: "unplugged", color: "amber" },
      { id: "player-2", profile: "Ann", microphoneId: "a", color: "emerald" },
    ]);
    expect(lineupChecks(rows, devices, { loading: false, failed: false })).toEqual({ canStart: false, message: "missingMicrophoneError" });
  });

  it("swaps a value another row had and adds rows with the lowest free number", () => {
    const rows: Row[] = initialLineup(null, devices, [], null, null);
    expect(chooseValue(rows, 1, "microphoneId", "a").map((r) => r.microphoneId)).toEqual(["b", "a"]);
    const three = addRow(rows, devices);
    expect(three[2]).toEqual({ id: "player-3", profile: null, microphoneId: "c", color: "amber" });
    const again = addRow([three[0]!, three[1]!], devices);
    expect(again[2]!.id).toBe("player-3");
    expect(addRow(three, devices.slice(0, 2))[3]).toEqual({ id: "player-4", profile: null, microphoneId: "", color: "emerald" });
  });

  it.each([
    ["one microphone", [device("a")], 2, false, "minimumMicrophonesError"],
    ["three rows on two microphones", [device("a"), device("b")], 3, false, "duplicateMicrophoneError"],
    ["a failed list", [], 2, true, "microphonesError"],
  ] as const)("%s", (_name, list, count, failed, message) => {
    let rows = initialLineup(null, list, [], null, null);
    while (rows.length < count) rows = addRow(rows, list);
    expect(lineupChecks(rows, list, { loading: false, failed })).toEqual({ canStart: false, message });
  });
});

describe("MultiplayerSetupDialog", () => {
  it("cannot start with a single microphone", async () => {
    fakeTransport({
      load_config: () => ({}),
      save_config: (args) => (args as { config: unknown }).config,
      load_profiles: () => ({ active: null, profiles: [], scores: [] }),
    });
    const transport = { listDevices: async () => [{ id: "WASAPI:a", name: "Mic", host: "WASAPI", channel_count: 1 }] } as unknown as MicTransport;
    renderWithProviders(<MultiplayerSetupDialog open onOpenChange={() => undefined} onStart={() => undefined} transport={transport} />);
    await waitFor(() => expect(screen.getAllByRole("combobox", { name: "Microphone" })[0]!.textContent).toBe("WASAPI: Mic"));
    expect(screen.getByText("Connect at least two microphones to start multiplayer.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Start multiplayer" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("brings back the remembered lineup, swaps a taken microphone, remembers the change and starts", { timeout: 20000 }, async () => {
    const remembered = [
      { id: "player-1", profile: "Ann", microphoneId: "WASAPI:a", color: "amber" },
      { id: "player-2", profile: null, microphoneId: "WASAPI:b", color: "rose" },
    ];
    const api = fakeTransport({
      load_config: () => ({ multiplayer_players: remembered }),
      save_config: (args) => (args as { config: unknown }).config,
      load_profiles: () => ({ active: null, profiles: ["Ann"], scores: [] }),
    });
    const entries = ["a", "b", "c"].map((x) => ({ id: `WASAPI:${x}`, name: `Mic ${x.toUpperCase()}`, host: "WASAPI", channel_count: 1 }));
    const transport = { listDevices: async () => entries } as unknown as MicTransport;
    const started = vi.fn();
    renderWithProviders(<MultiplayerSetupDialog open onOpenChange={() => undefined} onStart={started} transport={transport} />);
    const mics = () => screen.getAllByRole("combobox", { name: "Microphone" }).map((m) => m.textContent);
    await waitFor(() => expect(mics()).toEqual(["WASAPI: Mic A", "WASAPI: Mic B"]));
    expect(api.callsOf("save_config")).toHaveLength(0); // the lineup as it was stored

    await userEvent.click(screen.getAllByRole("combobox", { name: "Microphone" })[1]!);
    await userEvent.click(await screen.findByRole("option", { name: "WASAPI: Mic A" }));
    await waitFor(() => expect(mics()).toEqual(["WASAPI: Mic B", "WASAPI: Mic A"]));
    await waitFor(() => expect(api.callsOf("save_config")).toHaveLength(1));
    const swapped = [
      { ...remembered[0], microphoneId: "WASAPI:b" },
      { ...remembered[1], microphoneId: "WASAPI:a" },
    ];
    expect((api.callsOf("save_config")[0] as { config: { multiplayer_players: unknown } }).config.multiplayer_players).toEqual(swapped);

    const add = () => screen.getByRole("button", { name: "Add player" }) as HTMLButtonElement;
    await userEvent.click(add());
    await userEvent.click(add());
    expect(add().disabled).toBe(true);
    expect(mics()).toEqual(["WASAPI: Mic B", "WASAPI: Mic A", "WASAPI: Mic C", "Select microphone"]);
    expect(screen.getByText("Each player needs a different microphone.")).toBeTruthy();
    const submit = () => screen.getByRole("button", { name: "Start multiplayer" }) as HTMLButtonElement;
    expect(submit().disabled).toBe(true);

    await userEvent.click(screen.getByRole("button", { name: "Remove player 4" }));
    expect(add().disabled).toBe(false);
    await userEvent.click(submit());
    expect(started).toHaveBeenCalledWith([...swapped, { id: "player-3", profile: null, microphoneId: "WASAPI:c", color: "amber" }]);
  });
});
