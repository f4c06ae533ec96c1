import { act, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { dialogModeStore, openDialog, useDialogMode } from "@/ui/dialogMode";
import { Button, Dialog } from "@/ui/kit";
import { useNavDialog } from "./useNavDialog";

const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));

function Stacked({ closed }: { closed: string[] }) {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(true);
  const close = (name: string, set: (open: boolean) => void) => () => {
    closed.push(name);
    set(false);
  };
  const o = useNavDialog({ open: outer, covered: inner, onClose: close("outer", setOuter) });
  const i = useNavDialog({ open: inner, onClose: close("inner", setInner) });
  return (
    <>
      <Dialog {...o.dialog} title="Outer" />
      <Dialog {...i.dialog} title="Inner" />
    </>
  );
}

function About() {
  const { dialog } = useNavDialog({ open: useDialogMode() === "about" });
  return <Dialog {...dialog} title="About" />;
}

const footer = ["Cancel", "Back", "Test server"];

/** A dialog that takes confirm itself, by the index of the stop. */
function Listed({ pressed }: { pressed: string[] }) {
  const { dialog } = useNavDialog({ open: true, onClose: () => undefined, onConfirm: (index) => pressed.push(footer[index]!) });
  return <Dialog {...dialog} title="Listed" footer={footer.map((name) => <Button key={name}>{name}</Button>)} />;
}

/** A dialog whose stops are the controls it draws. */
function Rendered({ pressed }: { pressed: string[] }) {
  const { dialog } = useNavDialog({ open: true, onClose: () => undefined });
  return (
    <Dialog
      {...dialog}
      title="Rendered"
      footer={footer.map((name) => (
        <Button key={name} onClick={() => pressed.push(name)}>
          {name}
        </Button>
      ))}
    />
  );
}

describe("navigable dialogs", () => {
  it.each([
    ["confirming by index", Listed],
    ["drawing its stops", Rendered],
  ])("press on Enter the control that Tab reached, %s", async (_, View) => {
    fakeTransport({});
    const pressed: string[] = [];
    renderWithProviders(<View pressed={pressed} />);
    // A confirm right after opening is ignored.
    await act(() => new Promise((done) => setTimeout(done, 200)));
    act(() => screen.getByRole("button", { name: "Test server" }).focus());
    press("Enter");
    expect(pressed).toEqual(["Test server"]);
  });

  it("close one at a time from the top with Back", () => {
    fakeTransport({});
    const closed: string[] = [];
    renderWithProviders(<Stacked closed={closed} />);
    press("Escape");
    expect(closed).toEqual(["inner"]);
    press("Escape");
    expect(closed).toEqual(["inner", "outer"]);
  });

  it("close the main window's open dialog unless told otherwise", async () => {
    fakeTransport({});
    renderWithProviders(<About />);
    act(() => openDialog("about"));
    expect(await screen.findByRole("dialog", { name: "About" })).toBeTruthy();
    press("Escape");
    expect(dialogModeStore.get()).toBeNull();
  });
});
