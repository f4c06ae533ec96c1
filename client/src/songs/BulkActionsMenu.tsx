import { DropdownMenu } from "radix-ui";
import { MoreHorizontal } from "lucide-react";
import { useEffect, useState } from "react";
import { translate, type TextKey } from "@/i18n/core";
import { closeDialog, openDialog, useDialogMode } from "@/ui/dialogMode";
import { useSongsPages } from "@/queries/library";
import { useMenuFocus } from "@/nav/MenuFocus";
import { Button, Dialog, Tooltip } from "@/ui/kit";
import { useNavDialog } from "@/nav/useNavDialog";
import { useAnalysis } from "./useAnalysis";

export function BulkActionsMenu({ focused, firstPageLoaded, actionsIndex }: { focused: boolean; firstPageLoaded: boolean; actionsIndex: number }) {
  const analysis = useAnalysis();
  const { firstPage } = useSongsPages();
  const analyzed = firstPageLoaded ? (firstPage?.analyzed_count ?? 0) : 0;
  const busy = firstPageLoaded ? (firstPage?.analysis_busy_count ?? 0) : 0;
  const [open, setOpen] = useState(false);
  const { registry } = useMenuFocus();

  useEffect(() => {
    registry.onConfirmActions = (index) => {
      if (index !== actionsIndex) return false;
      setOpen(true);
      return true;
    };
    return () => {
      registry.onConfirmActions = undefined;
    };
  }, [registry, actionsIndex]);

  const item = (key: TextKey, onSelect: () => void, destructive = false, values?: Record<string, unknown>) => (
    <DropdownMenu.Item className={`menu-item ${destructive ? "destructive" : ""}`} onSelect={onSelect}>
      {translate(key, values)}
    </DropdownMenu.Item>
  );

  return (
    <DropdownMenu.Root open={open} onOpenChange={setOpen}>
      <Tooltip content={translate("common.actions.label")}>
        <DropdownMenu.Trigger asChild>
          <Button variant="outline" size="icon" data-actions-index={actionsIndex} focused={focused} aria-label={translate("library.bulkActionsMenu.actionsOnFilteredSongs")}>
            <MoreHorizontal size={16} />
          </Button>
        </DropdownMenu.Trigger>
      </Tooltip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu-content" align="end" sideOffset={4}>
          <DropdownMenu.Label className="menu-heading">{translate("library.bulkActionsMenu.allSongs")}</DropdownMenu.Label>
          {item("library.bulkActionsMenu.analyzeAll", () => void analysis.enqueueAll())}
          {busy > 0 ? item("library.bulkActionsMenu.cancelAnalysisCount", () => void analysis.cancelAnalysisAll(), true, { count: busy }) : null}
          {item("library.bulkActionsMenu.refreshMetadata", () => void analysis.refreshMetadataAll())}
          {analyzed > 0 ? (
            <>
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Label className="menu-heading">{translate("library.bulkActionsMenu.analyzedSongsValue1", { value1: analyzed })}</DropdownMenu.Label>
              {item("library.bulkActionsMenu.realign", () => void analysis.realignAll())}
              {item("library.bulkActionsMenu.refetchLyricsAlign", () => void analysis.reanalyzeAllTranscript())}
              {item("library.bulkActionsMenu.forceTranscribe", () => void analysis.reanalyzeAllForceTranscribe())}
              {item("library.bulkActionsMenu.fullReanalysis", () => void analysis.reanalyzeAllFull())}
              {item("library.bulkActionsMenu.deleteCache", () => openDialog("bulk-delete-cache"), true)}
            </>
          ) : null}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

/**
 * Deleting the cache of every song in the filter throws away hours of analysis, so the bulk
 * action asks first; the filter is read when the user confirms.
 */
export function BulkDeleteCacheDialog() {
  const mode = useDialogMode();
  const { firstPage } = useSongsPages();
  const analyzed = firstPage?.analyzed_count ?? 0;
  const open = mode === "bulk-delete-cache";
  const analysis = useAnalysis();
  const confirm = () => {
    closeDialog();
    void analysis.deleteSongCacheAll();
  };
  const { dialog } = useNavDialog({ open });
  return (
    <Dialog
      {...dialog}
      title={translate("library.bulkActionsMenu.deleteCacheTitle")}
      description={translate("library.bulkActionsMenu.deleteCacheDescription", { value1: analyzed })}
      footer={
        <>
          <Button variant="outline" onClick={closeDialog}>
            {translate("common.actions.cancel")}
          </Button>
          <Button variant="destructive" onClick={confirm}>
            {translate("library.bulkActionsMenu.deleteCache")}
          </Button>
        </>
      }
    />
  );
}
