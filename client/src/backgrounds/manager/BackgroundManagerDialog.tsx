// The custom backgrounds of the settings: the list, and the form that adds one (a file from the
// desktop's open dialog or a browser's file input, or an https link).
import { useState } from "react";
import { AddBackgroundDialog } from "./AddBackgroundDialog";
import { BackgroundListDialog } from "./BackgroundListDialog";
import { useBackgroundForm } from "./useBackgroundForm";
import "./manager.css";

export function BackgroundManagerDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [view, setView] = useState<"list" | "add">("list");
  const [pendingRemove, setPendingRemove] = useState<string | null>(null);
  const form = useBackgroundForm();
  const close = () => {
    setView("list");
    setPendingRemove(null);
    onClose();
  };
  if (view === "add") return <AddBackgroundDialog open={open} form={form} onBack={() => setView("list")} onClose={close} />;
  return <BackgroundListDialog open={open} pendingRemove={pendingRemove} setPendingRemove={setPendingRemove} onAdd={() => setView("add")} onClose={close} />;
}
