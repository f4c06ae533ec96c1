// The custom backgrounds of the settings: a list with removal (two clicks on the same row), and
// a form that adds a file (the desktop's open dialog, or a browser's file input) or an https link.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useRef, useState } from "react";
import { translate } from "@/i18n/core";
import { configQuery } from "@/queries/resources";
import { capitalise, customBackgrounds, type CustomBackground } from "@/records/themes";
import type { AppConfig } from "@/records/types";
import { isDesktopHost } from "@/transport/host";
import { chooseFile } from "@/transport/hostHelpers";
import { callCommand, errorMessage } from "@/transport/transport";
import { Button, Dialog } from "@/ui/kit";
import { toast } from "@/ui/toast";
import { checkAddedBackground } from "../shaders/customShaders";
import "./manager.css";

export const supportedExtensions = ["jpg", "jpeg", "png", "webp", "glsl", "frag", "fs", "mp4", "webm"] as const;
const supportedList = supportedExtensions.map((e) => `.${e}`).join(", ");
const maxNameChars = 80;
const maxUrlChars = 2048;

/** The last component of a path, split at "/" or "\\". */
export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/** A file's name without its last extension: "holiday.final.mp4" gives "holiday.final". */
export function nameWithoutExtension(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

const isBlank = (text: string) => text.trim() === "";

async function uploadInBrowser(name: string, file: File): Promise<AppConfig> {
  const form = new FormData();
  form.append("name", name);
  form.append("file", file);
  const response = await fetch("/api/backgrounds/upload", { method: "POST", body: form });
  if (!response.ok) {
    const text = await response.text();
    throw new Error(text !== "" ? text : `HTTP ${response.status}`);
  }
  return (await response.json()) as AppConfig;
}

function sourceLabel(background: CustomBackground): string {
  const source = background.source as { kind?: unknown } | undefined;
  return translate(source?.kind === "url" ? "settings.backgrounds.linkSource" : "settings.backgrounds.uploadedSource");
}

export function BackgroundManagerDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const client = useQueryClient();
  const config = useQuery(configQuery()).data;
  const list = customBackgrounds(config);
  const [view, setView] = useState<"list" | "add">("list");
  const [pendingRemove, setPendingRemove] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [mode, setMode] = useState<"upload" | "link">("upload");
  const [name, setName] = useState("");
  const [url, setUrl] = useState("");
  const [path, setPath] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const setConfig = (next: AppConfig) => client.setQueryData(configQuery().queryKey, next);
  const clearForm = () => {
    setName("");
    setUrl("");
    setPath(null);
    setFile(null);
  };
  const close = () => {
    setView("list");
    setPendingRemove(null);
    onClose();
  };

  const chosen = (fileName: string) => {
    if (name === "") setName(nameWithoutExtension(fileName).slice(0, maxNameChars));
  };
  const chooseDesktopFile = async () => {
    try {
      const picked = await chooseFile("Supported backgrounds", supportedExtensions);
      if (picked) {
        setPath(picked);
        chosen(fileNameOf(picked));
      }
    } catch (error) {
      toast.error(errorMessage(error) || translate("settings.backgrounds.chooseFileError"));
    }
  };

  const canAdd =
    !busy &&
    !isBlank(name) &&
    (mode === "link" ? !isBlank(url) : isDesktopHost ? path !== null : file !== null);

  const add = async () => {
    if (!config || isBlank(name)) return;
    setBusy(true);
    try {
      let added: AppConfig;
      if (mode === "link") {
        added = await callCommand("add_custom_background_url", { name, url });
      } else if (isDesktopHost) {
        if (!path) throw new Error(translate("settings.backgroundAddForm.chooseFileFirst"));
        added = await callCommand("import_custom_background", { path, originalName: fileNameOf(path), name });
      } else {
        if (!file) throw new Error(translate("settings.backgroundAddForm.chooseFileFirst"));
        added = await uploadInBrowser(name, file);
      }
      const checked = await checkAddedBackground(list, added, setConfig);
      setConfig(checked);
      clearForm();
      setView("list");
      toast.success(translate("settings.mutations.useBackgroundMutations.backgroundAdded"));
    } catch (error) {
      toast.error(errorMessage(error) || translate("settings.backgrounds.addError"));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (id: string) => {
    if (pendingRemove !== id) {
      setPendingRemove(id);
      return;
    }
    setBusy(true);
    try {
      setConfig(await callCommand("remove_custom_background", { id }));
      setPendingRemove(null);
      toast.success(translate("settings.mutations.useBackgroundMutations.backgroundRemoved"));
    } catch (error) {
      toast.error(errorMessage(error) || translate("settings.backgrounds.removeError"));
    } finally {
      setBusy(false);
    }
  };

  if (view === "add") {
    return (
      <Dialog
        open={open}
        onOpenChange={(next) => (next ? undefined : close())}
        title={translate("settings.backgroundManagerDialog.addBackground")}
        description={translate("settings.backgroundManagerDialog.addAnImageQuillborantGlslDescription")}
        footer={
          <>
            <Button variant="outline" disabled={busy} onClick={() => setView("list")}>
              {translate("common.actions.cancel")}
            </Button>
            <Button disabled={!canAdd} onClick={() => void add()}>
              {translate(busy ? "settings.backgrounds.adding" : "settings.backgrounds.add")}
            </Button>
          </>
        }
      >
        <div className="background-form">
          <div className="background-form-row">
            <span>{translate("settings.backgroundAddForm.source")}</span>
            <div className="choice-buttons" role="group">
              {(["upload", "link"] as const).map((m) => (
                <Button key={m} size="sm" variant={mode === m ? "default" : "outline"} aria-pressed={mode === m} disabled={busy} onClick={() => setMode(m)}>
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
              value={name}
              maxLength={maxNameChars}
              placeholder={translate("settings.backgroundAddForm.myBackground")}
              disabled={busy}
              onChange={(e) => setName(e.currentTarget.value)}
            />
          </label>
          {mode === "link" ? (
            <label className="background-form-row">
              <span>{translate("settings.backgroundAddForm.httpsLink")}</span>
              <input
                className="text-input"
                type="url"
                value={url}
                maxLength={maxUrlChars}
                placeholder={translate("settings.backgroundAddForm.linkPlaceholder")}
                disabled={busy}
                onChange={(e) => setUrl(e.currentTarget.value)}
              />
            </label>
          ) : (
            <div className="background-form-row">
              <span>{translate("settings.backgroundAddForm.file")}</span>
              <Button size="sm" variant="outline" disabled={busy} onClick={() => (isDesktopHost ? void chooseDesktopFile() : fileInput.current?.click())}>
                {translate("settings.backgroundAddForm.chooseFile")}
              </Button>
              <span className="background-file-name">{isDesktopHost ? (path ? fileNameOf(path) : translate("settings.backgrounds.noFileSelected")) : (file?.name ?? translate("settings.backgrounds.noFileSelected"))}</span>
              <input
                ref={fileInput}
                type="file"
                hidden
                accept={supportedList.replaceAll(" ", "")}
                onChange={(e) => {
                  const picked = e.currentTarget.files?.[0] ?? null;
                  setFile(picked);
                  if (picked) chosen(picked.name);
                }}
              />
            </div>
          )}
        </div>
      </Dialog>
    );
  }

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (next ? undefined : close())}
      title={translate("settings.backgroundManagerDialog.customBackgroundsValue1", { value1: list.length })}
      description={translate("settings.backgroundManagerDialog.imagesQuillborantGlslShadersAndDescription")}
      footer={
        <>
          <Button variant="outline" disabled={busy} onClick={close}>
            {translate("common.actions.close")}
          </Button>
          <Button disabled={busy} onClick={() => setView("add")}>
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
