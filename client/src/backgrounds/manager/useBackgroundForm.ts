// The add form's fields and the addition itself: a link, a desktop file by its path, or a
// browser's file by upload; the added background is checked before it is kept.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { translate } from "@/i18n/core";
import { configQuery } from "@/queries/resources";
import { customBackgrounds } from "@/records/themes";
import type { AppConfig } from "@/records/types";
import { isDesktopHost } from "@/transport/host";
import { chooseFile } from "@/transport/hostHelpers";
import { callCommand, errorMessage } from "@/transport/transport";
import { toast } from "@/ui/toast";
import { checkAddedBackground } from "../shaders/shaderCheck";
import { fileNameOf, maxNameChars, nameWithoutExtension, supportedExtensions, uploadInBrowser } from "./files";

export type AddMode = "upload" | "link";

const isBlank = (text: string) => text.trim() === "";

export function useBackgroundForm() {
  const client = useQueryClient();
  const config = useQuery(configQuery()).data;
  const [busy, setBusy] = useState(false);
  const [mode, setMode] = useState<AddMode>("upload");
  const [name, setName] = useState("");
  const [url, setUrl] = useState("");
  const [path, setPath] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);

  const setConfig = (next: AppConfig) => client.setQueryData(configQuery().queryKey, next);
  const clear = () => {
    setName("");
    setUrl("");
    setPath(null);
    setFile(null);
  };
  /** A chosen file names the background unless a name was typed. */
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
  const chooseBrowserFile = (picked: File | null) => {
    setFile(picked);
    if (picked) chosen(picked.name);
  };

  const canAdd = !busy && !isBlank(name) && (mode === "link" ? !isBlank(url) : isDesktopHost ? path !== null : file !== null);

  const send = (): Promise<AppConfig> => {
    if (mode === "link") return callCommand("add_custom_background_url", { name, url });
    if (isDesktopHost) {
      if (!path) throw new Error(translate("settings.backgroundAddForm.chooseFileFirst"));
      return callCommand("import_custom_background", { path, originalName: fileNameOf(path), name });
    }
    if (!file) throw new Error(translate("settings.backgroundAddForm.chooseFileFirst"));
    return uploadInBrowser(name, file);
  };

  /** Adds the background; true when it was added and the form is cleared. */
  const add = async (): Promise<boolean> => {
    if (!config || isBlank(name)) return false;
    setBusy(true);
    try {
      const added = await send();
      setConfig(await checkAddedBackground(customBackgrounds(config), added, setConfig));
      clear();
      toast.success(translate("settings.mutations.useBackgroundMutations.backgroundAdded"));
      return true;
    } catch (error) {
      toast.error(errorMessage(error) || translate("settings.backgrounds.addError"));
      return false;
    } finally {
      setBusy(false);
    }
  };

  return { busy, mode, setMode, name, setName, url, setUrl, path, file, canAdd, chooseDesktopFile, chooseBrowserFile, add };
}

export type BackgroundForm = ReturnType<typeof useBackgroundForm>;
