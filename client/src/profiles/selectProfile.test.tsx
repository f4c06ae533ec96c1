import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { dialogModeStore, openDialog } from "@/ui/dialogMode";
import { SelectProfileDialog } from "./dialogs";

const press = (key: string) => act(() => void (document.activeElement ?? window).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
const ringed = () => document.querySelector(".nav-focus")?.textContent ?? null;
const question = () => screen.queryByText("Are you sure?");

describe("the select-profile dialog's delete question", () => {
  afterEach(() => act(() => dialogModeStore.set(null)));

  async function askToDelete() {
    const transport = fakeTransport({ load_profiles: () => ({ active: "Alice", profiles: ["Alice", "Bob"], scores: [] }), delete_profile: () => null });
    renderWithProviders(<SelectProfileDialog />);
    act(() => openDialog("select-profile"));
    await screen.findByRole("dialog", { name: "Select Profile" });
    // A confirm right after the dialog opened is not taken.
    await act(() => new Promise((done) => setTimeout(done, 200)));
    for (let i = 0; i < 6 && ringed() !== "Delete"; i += 1) press("ArrowDown");
    expect(ringed()).toBe("Delete");
    press("Enter");
    await waitFor(() => expect(question()).not.toBeNull());
    await act(() => new Promise((done) => setTimeout(done, 200)));
    return transport;
  }

  it("closes alone on Escape, and the dialog stays", async () => {
    await askToDelete();
    press("Escape");
    await waitFor(() => expect(question()).toBeNull());
    expect(dialogModeStore.get()).toBe("select-profile");
    expect(screen.getByRole("dialog", { name: "Select Profile" })).toBeTruthy();
  });

  it("keeps the arrows between No and Yes, and No closes only the question", async () => {
    const transport = await askToDelete();
    const rings: (string | null)[] = [ringed()];
    for (const key of ["ArrowRight", "ArrowDown", "ArrowLeft"]) {
      press(key);
      rings.push(ringed());
    }
    expect(rings).toEqual(["No", "Yes", "No", "Yes"]);
    expect(question()).not.toBeNull();
    press("ArrowLeft");
    press("Enter");
    await waitFor(() => expect(question()).toBeNull());
    expect(dialogModeStore.get()).toBe("select-profile");
    expect(transport.callsOf("delete_profile")).toEqual([]);
  });
});
