import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { Route, Routes, useLocation } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { makeSong } from "@/test/fixtures";
import { fakeTransport, freshClient, renderWithProviders } from "@/test/harness";
import { configQuery, playbackQueueQuery } from "@/queries/resources";
import { useQuery } from "@tanstack/react-query";
import type { AppConfig, PlaybackQueueEntry } from "@/records/types";
import type { LocalInputDevice } from "@/records/lineup";
import { PlaybackQueuePanel } from "../QueuePanel";
import { moveEntry } from "@/queries/playbackQueue";
import { dropTarget } from "@/ui/QueueList";
import { useHostQueueRequests } from "./useHostQueueRequests";

const entry = (id: string, overrides = {}): PlaybackQueueEntry => ({ id, song: makeSong({ title: `Song ${id}`, is_analyzed: true, ...overrides }), tempo: 1, keyOffset: 0 });

describe("queue order", () => {
  it.each([
    [["a", "b", "c"], "c", 0, ["c", "a", "b"]],
    [["a", "b", "c"], "a", 2, ["b", "c", "a"]],
    [["a", "b", "c"], "b", 1, ["a", "b", "c"]],
    [["a", "b", "c"], "b", 3, ["a", "b", "c"]],
  ])("%j moving %s to %s gives %j", (ids, id, target, expected) => {
    expect(moveEntry(ids.map((i) => ({ id: i })), id, target).map((e) => e.id)).toEqual(expected);
  });

  it("moves a dropped entry to the index of the entry it was dropped on, and nothing onto itself or outside", () => {
    const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect([dropTarget(list, "c", "a"), dropTarget(list, "a", "a"), dropTarget(list, "a", null)]).toEqual([0, null, null]);
  });
});

function Where() {
  const location = useLocation();
  return <div data-testid="where">{location.pathname}</div>;
}

function panel(queue: PlaybackQueueEntry[], handlers: Record<string, (args: unknown) => unknown> = {}, config: AppConfig = {}) {
  let current = queue;
  const fake = fakeTransport({
    load_playback_queue: () => current,
    load_config: () => ({}),
    remove_playback_queue_entry: (args) => (current = current.filter((e) => e.id !== (args as { id: string }).id)),
    clear_playback_queue: () => (current = []),
    ...handlers,
  });
  const client = freshClient();
  client.setQueryData(configQuery().queryKey, config);
  renderWithProviders(
    <Routes>
      <Route path="/" element={<PlaybackQueuePanel onClose={() => undefined} />} />
      <Route path="/playback" element={<Where />} />
    </Routes>,
    { client },
  );
  return fake;
}

const titles = () => [...document.querySelectorAll(".queue-title")].map((el) => el.childNodes[0]!.textContent);

describe("queue panel", () => {
  it("marks the next entry, follows the queue event and shows an empty queue", async () => {
    const fake = panel([entry("1"), entry("2", { artist: " " })]);
    await screen.findByText("Song 1");
    expect(screen.getByText("· Next up", { exact: false }).closest("li")!.textContent).toContain("Song 1");
    expect(within(document.querySelectorAll<HTMLElement>(".queue-row")[1]!).getByText("—")).toBeTruthy();
    act(() => fake.emit("playback-queue-changed", []));
    await screen.findByText("Queue is empty");
    expect((screen.getByRole("button", { name: "Play Queue" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows a move at once and puts the old order back with a notice when it fails", async () => {
    let fail: (e: Error) => void = () => undefined;
    panel([entry("1"), entry("2"), entry("3")], {
      move_playback_queue_entry: () => new Promise((_, reject) => (fail = reject)),
    });
    await screen.findByText("Song 3");
    // The keyboard sensor: space picks the row up, arrows move it, space drops it.
    const handle = screen.getByRole("button", { name: "Reorder Song 3" });
    handle.focus();
    const press = async (key: string, code: string) => {
      fireEvent.keyDown(handle, { key, code });
      await act(() => new Promise((r) => setTimeout(r, 20)));
    };
    await press(" ", "Space");
    await waitFor(() => expect(document.querySelector(".queue-row.dragging")).not.toBeNull());
    await press("ArrowUp", "ArrowUp");
    await press("ArrowUp", "ArrowUp");
    await press(" ", "Space");
    await waitFor(() => expect(titles()).toEqual(["Song 3", "Song 1", "Song 2"]));
    act(() => fail(new Error("queue entry not found")));
    await screen.findByText("Could not reorder queue: queue entry not found");
    expect(titles()).toEqual(["Song 1", "Song 2", "Song 3"]);
  });

  it("plays next: prepares, launches it as a queued session, then takes the entry out", async () => {
    const fake = panel([entry("7", { key: "A" }), entry("8")].map((e, i) => (i === 0 ? { ...e, keyOffset: 2 } : e)), {
      shift_key: (args) => {
        setTimeout(() => fake.emit("shift-key-done", { file_hash: (args as { fileHash: string }).fileHash, key: "B", tempo: 1, error: null }));
        return null;
      },
    });
    await screen.findByText("Song 7");
    fireEvent.click(screen.getByRole("button", { name: "Play Queue" }));
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/playback"));
    await waitFor(() =>
      expect(fake.calls.map((c) => c.name).filter((n) => n !== "load_playback_queue" && n !== "load_config")).toEqual(["shift_key", "remove_playback_queue_entry"]),
    );
  });

  it("keeps the entry when the launch fails", async () => {
    const tab = { focus: vi.fn(), close: vi.fn() };
    const open = vi.spyOn(window, "open").mockReturnValue(tab as unknown as Window);
    try {
      const fake = panel(
        [entry("7"), entry("8")],
        { save_playback_session: () => Promise.reject(new Error("multiplayer playback requires two to four players")) },
        { playback_mode: "session" },
      );
      await screen.findByText("Song 7");
      fireEvent.click(screen.getByRole("button", { name: "Play Queue" }));
      await screen.findByText("Could not start playback: multiplayer playback requires two to four players");
      expect(tab.close).toHaveBeenCalled();
      expect(fake.callsOf("remove_playback_queue_entry")).toEqual([]);
      expect(titles()).toEqual(["Song 7", "Song 8"]);
    } finally {
      open.mockRestore();
    }
  });

  it("keeps the entry when its preparation fails", async () => {
    const fake = panel([{ ...entry("7"), tempo: 0.8 }], {
      shift_tempo: (args) => {
        setTimeout(() => fake.emit("shift-tempo-done", { file_hash: (args as { fileHash: string }).fileHash, key: null, tempo: null, error: "rubberband failed" }));
        return null;
      },
    });
    await screen.findByText("Song 7");
    fireEvent.click(screen.getByRole("button", { name: "Play Queue" }));
    await screen.findByText("Could not start queued song: rubberband failed");
    expect(fake.callsOf("remove_playback_queue_entry")).toEqual([]);
    expect(screen.getByText("Song 7")).toBeTruthy();
  });

  it("asks before it clears, with the count", async () => {
    const fake = panel([entry("1"), entry("2")]);
    await screen.findByText("Song 2");
    fireEvent.click(screen.getByRole("button", { name: "Clear playback queue" }));
    await screen.findByText("This removes all 2 songs from the queue.");
    fireEvent.click(screen.getByRole("button", { name: "Clear queue" }));
    await screen.findByText("Queue is empty");
    expect(fake.callsOf("clear_playback_queue")).toHaveLength(1);
  });
});

/** The menu: it answers the phones and counts the queue on its queue button. */
const noMicrophones: LocalInputDevice[] = [];
function Host() {
  useHostQueueRequests(noMicrophones);
  const count = useQuery(playbackQueueQuery()).data?.length ?? 0;
  return <span>{`${count} queued here`}</span>;
}

describe("a phone's request to play the queue", () => {
  function host() {
    let current: PlaybackQueueEntry[] = [];
    const fake = fakeTransport({
      load_playback_queue: () => current,
      load_config: () => ({}),
      set_remote_microphones: () => [],
      remove_playback_queue_entry: (args) => (current = current.filter((e) => e.id !== (args as { id: string }).id)),
    });
    renderWithProviders(
      <Routes>
        <Route path="/" element={<Host />} />
        <Route path="/playback" element={<Where />} />
      </Routes>,
    );
    return {
      fake,
      phoneAdds: (entries: PlaybackQueueEntry[]) => {
        current = entries;
        act(() => fake.emit("playback-queue-changed", entries));
      },
    };
  }

  it("plays the front entry the phones queued after the menu loaded the queue", async () => {
    const { fake, phoneAdds } = host();
    await screen.findByText("0 queued here");
    phoneAdds([entry("3"), entry("4")]);
    await screen.findByText("2 queued here");
    act(() => fake.emit("playback-queue-play-requested", { players: [] }));
    await waitFor(() => expect(fake.callsOf("remove_playback_queue_entry")).toEqual([{ id: "3" }]));
  });

  it.each([
    ["no body", null, "Could not read that request from the phone. Try again from its queue page."],
    ["a player without a microphone", { players: [{ id: "player-1", profile: null, microphoneId: "", color: "rose" }] }, "Could not read that request from the phone. Try again from its queue page."],
    [
      "more singers than microphones here",
      {
        players: [
          { id: "player-1", profile: null, microphoneId: "phone-a", color: "rose" },
          { id: "player-2", profile: null, microphoneId: "phone-b", color: "fuchsia" },
        ],
      },
      "Connect at least two microphones to start multiplayer.",
    ],
    [
      "two singers of one id, saying why",
      {
        players: [
          { id: "player-1", profile: null, microphoneId: "phone-a", color: "rose" },
          { id: "player-1", profile: null, microphoneId: "phone-b", color: "fuchsia" },
        ],
      },
      "Queue playback player IDs must be unique",
    ],
  ])("refuses %s with a notice", async (_case, payload, notice) => {
    const { fake, phoneAdds } = host();
    phoneAdds([entry("3")]);
    act(() => fake.emit("playback-queue-play-requested", payload));
    await screen.findByText(notice);
    expect(fake.callsOf("remove_playback_queue_entry")).toEqual([]);
  });
});
