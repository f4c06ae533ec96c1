// The manager's add form: the source (an uploaded file or an https link), the name, and the file
// or the link; "Cancel" returns to the list.
import { useRef } from "react";
import { translate } from "@/i18n/core";
import { useNavDialog } from "@/nav/useNavDialog";
import { isDesktopHost } from "@/transport/host";
import { Button, Dialog } from "@/ui/kit";
import { fileNameOf, maxNameChars, maxUrlChars, supportedList } from "./files";
import type { AddMode, BackgroundForm } from "./useBackgroundForm";

const modes: readonly AddMode[] = ["upload", "link"];

export function AddBackgroundDialog({ open, form, onBack, onClose }: { open: boolean; form: BackgroundForm; onBack: () => void; onClose: () => void }) {
  const fileInput = useRef<HTMLInputElement>(null);
  const { busy, mode } = form;
  const { dialog } = useNavDialog({ open, onClose });
  const chooseFile = () => (isDesktopHost ? void form.chooseDesktopFile() : fileInput.current?.click());
  const chosenName = isDesktopHost ? (form.path ? fileNameOf(form.path) : null) : (form.file?.name ?? null);
  return (
    <Dialog
      {...dialog}
      title={translate("settings.backgroundManagerDialog.addBackground")}
      description={translate("settings.backgroundManagerDialog.addAnImageQuillborantGlslDescription")}
      footer={
        <>
          <Button variant="outline" disabled={busy} onClick={onBack}>
            {translate("common.actions.cancel")}
          </Button>
          <Button disabled={!form.canAdd} onClick={() => void form.add().then((added) => added && onBack())}>
            {translate(busy ? "settings.backgrounds.adding" : "settings.backgrounds.add")}
          </Button>
        </>
      }
    >
      <div className="background-form">
        <div className="background-form-row">
          <span>{translate("settings.backgroundAddForm.source")}</span>
          <div className="choice-buttons" role="group">
            {modes.map((m) => (
              <Button key={m} size="sm" variant={mode === m ? "default" : "outline"} aria-pressed={mode === m} disabled={busy} onClick={() => form.setMode(m)}>
                {translate(m === "upload" ? "settings.backgroundAddForm.upload" : "settings.backgroundAddForm.link")}
              </Button>
            ))}
          </div>
          <small>{translate("settings.backgroundAddForm.supportedValue1", { value1: supportedList })}</small>
        </div>
        <label className="background-form-row">
          <span>{translate("settings.backgroundAddForm.name")}</span>
          <input
            className="text-input"
            value={form.name}
            maxLength={maxNameChars}
            placeholder={translate("settings.backgroundAddForm.myBackground")}
            disabled={busy}
            onChange={(e) => form.setName(e.currentTarget.value)}
          />
        </label>
        {mode === "link" ? (
          <label className="background-form-row">
            <span>{translate("settings.backgroundAddForm.httpsLink")}</span>
            <input
              className="text-input"
              type="url"
              value={form.url}
              maxLength={maxUrlChars}
              placeholder={translate("settings.backgroundAddForm.linkPlaceholder")}
              disabled={busy}
              onChange={(e) => form.setUrl(e.currentTarget.value)}
            />
          </label>
        ) : (
          <div className="background-form-row">
            <span>{translate("settings.backgroundAddForm.file")}</span>
            <Button size="sm" variant="outline" disabled={busy} onClick={chooseFile}>
              {translate("settings.backgroundAddForm.chooseFile")}
            </Button>
            <span className="background-file-name">{chosenName ?? translate("settings.backgrounds.noFileSelected")}</span>
            <input
              ref={fileInput}
              type="file"
              hidden
              accept={supportedList.replaceAll(" ", "")}
              onChange={(e) => form.chooseBrowserFile(e.currentTarget.files?.[0] ?? null)}
            />
          </div>
        )}
      </div>
    </Dialog>
  );
}
