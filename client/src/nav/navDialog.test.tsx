import { act, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { fakeTransport, renderWithProviders } from "@/test/harness";
import { dialogModeStore, openDialog, useDialogMode } from "@/ui/dialogMode";
import { Dialog } from "@/ui/kit";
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

describe("navigable dialogs", () => {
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
