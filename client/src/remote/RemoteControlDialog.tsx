import { translate } from "@/i18n/core";
import { useNavDialog } from "@/nav/useNavDialog";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { Button, Dialog } from "@/ui/kit";
import { RemoteControlCode } from "./RemoteControlCard";

/** The pairing code, large, for phones across the room. */
export function RemoteControlDialog() {
  const open = useDialogMode() === "remote-control";
  const { dialog } = useNavDialog({ open });
  return (
    <Dialog
      {...dialog}
      title={translate("remote.control.title")}
      description={translate("remote.control.description")}
      footer={
        <Button variant="outline" onClick={closeDialog}>
          {translate("common.actions.close")}
        </Button>
      }
    >
      <RemoteControlCode large />
    </Dialog>
  );
}
