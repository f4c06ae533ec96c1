// The manager's list: each custom background with its type and source, removed at the second
// click on the same row.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { translate } from "@/i18n/core";
import { useNavDialog } from "@/nav/useNavDialog";
import { configQuery } from "@/queries/resources";
import { capitalise, customBackgrounds, type CustomBackground } from "@/records/themes";
import { callCommand, errorMessage } from "@/transport/transport";
import { Button, Dialog } from "@/ui/kit";
import { toast } from "@/ui/toast";

function sourceLabel(background: CustomBackground): string {
  const source = background.source as { kind?: unknown } | undefined;
  return translate(source?.kind === "url" ? "settings.backgrounds.linkSource" : "settings.backgrounds.uploadedSource");
}

export function BackgroundListDialog({
  open,
  pendingRemove,
  setPendingRemove,
  onAdd,
  onClose,
}: {
  open: boolean;
  pendingRemove: string | null;
  setPendingRemove: (id: string | null) => void;
  onAdd: () => void;
  onClose: () => void;
}) {
  const client = useQueryClient();
  const list = customBackgrounds(useQuery(configQuery()).data);
  const [busy, setBusy] = useState(false);
  const { dialog } = useNavDialog({ open, onClose });

  const remove = async (id: string) => {
    if (pendingRemove !== id) {
      setPendingRemove(id);
      return;
    }
    setBusy(true);
    try {
      client.setQueryData(configQuery().queryKey, await callCommand("remove_custom_background", { id }));
      setPendingRemove(null);
      toast.success(translate("settings.mutations.useBackgroundMutations.backgroundRemoved"));
    } catch (error) {
      toast.error(errorMessage(error) || translate("settings.backgrounds.removeError"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      {...dialog}
      title={translate("settings.backgroundManagerDialog.customBackgroundsValue1", { value1: list.length })}
      description={translate("settings.backgroundManagerDialog.imagesQuillborantGlslShadersAndDescription")}
      footer={
        <>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            {translate("common.actions.close")}
          </Button>
          <Button disabled={busy} onClick={onAdd}>
            {translate("settings.backgroundManagerDialog.addBackground")}
          </Button>
        </>
      }
    >
      {list.length === 0 ? (
        <p className="background-empty">{translate("settings.backgroundTable.noCustomBackgroundsYet")}</p>
      ) : (
        <table className="background-table">
          <thead>
            <tr>
              <th>{translate("settings.backgroundTable.name")}</th>
              <th>{translate("settings.backgroundTable.type")}</th>
              <th>{translate("settings.backgroundTable.source")}</th>
              <th>{translate("settings.backgroundTable.action")}</th>
            </tr>
          </thead>
          <tbody>
            {list.map((b) => (
              <tr key={b.id}>
                <td>{b.name}</td>
                <td>{capitalise(String(b.background_type ?? ""))}</td>
                <td>{sourceLabel(b)}</td>
                <td>
                  <Button size="sm" variant={pendingRemove === b.id ? "default" : "outline"} disabled={busy} onClick={() => void remove(b.id)}>
                    {translate(pendingRemove === b.id ? "settings.backgrounds.confirmRemove" : "common.actions.remove")}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Dialog>
  );
}
