// A dialog that the keyboard and the gamepad move through. Its content is the navigation's
// container, and Back, Escape and a click outside all close it the same way.
import { useRef } from "react";
import { closeDialog } from "@/ui/dialogMode";
import type { NavIntent } from "./intents";
import { useDialogNavigation, type DialogNavigationOptions } from "./useDialogNavigation";

export interface NavDialogOptions extends Omit<DialogNavigationOptions, "containerRef" | "onBack"> {
  /** Closes the dialog: by default the one dialog open over the main window. */
  onClose?: () => void;
  /** Another dialog lies over this one, and the navigation is that dialog's until it closes. */
  covered?: boolean;
  /** False for a confirmation that only its Cancel (or the gamepad's Back) closes: a stray Escape
   * must not dismiss what the user is about to decide. */
  escapeCloses?: boolean;
}

/** The navigation of the dialog, and the props that wire the dialog to it (`<Dialog {...dialog}>`). */
export function useNavDialog({ open, onClose = closeDialog, covered = false, escapeCloses = true, ...navigation }: NavDialogOptions) {
  const contentRef = useRef<HTMLDivElement | null>(null);
  const onBack = (intent: NavIntent) => {
    if (escapeCloses || !intent.fromKey) onClose();
  };
  const nav = useDialogNavigation({ ...navigation, open: open && !covered, onBack, containerRef: contentRef });
  const onOpenChange = (next: boolean) => {
    if (!next) onClose();
  };
  return { nav, dialog: { open, onOpenChange, contentRef } };
}
