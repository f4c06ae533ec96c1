import { useRef } from "react";
import { translate } from "@/i18n/core";
import { useDialogNavigation } from "@/nav/useDialogNavigation";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { Button, Dialog } from "@/ui/kit";
import { RemoteControlCode } from "./RemoteControlCard";

/** The pairing code, large, for phones across the room. */
export function RemoteControlDialog() {
  const open = useDialogMode() === "remote-control";
  const ref = useRef<HTMLDivElement | null>(null);
  const nav = useDialogNavigation({ open, itemCount: 1, onBack: closeDialog, containerRef: ref });
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && closeDialog()}
      contentRef={ref}
      title={translate("remote.control.title")}
      description={translate("remote.control.description")}
      footer={
        <Button variant="outline" focused={nav.isFocused(0)} onClick={closeDialog}>
          {translate("common.actions.close")}
        </Button>
      }
    >
      <RemoteControlCode large />
    </Dialog>
  );
}
