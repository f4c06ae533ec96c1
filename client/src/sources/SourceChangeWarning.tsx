// Shown on a connection screen while a library source is set: connecting another one clears it.
import { TriangleAlert } from "lucide-react";
import { translate } from "@/i18n/core";

export function SourceChangeWarning() {
  return (
    <div className="source-warning">
      <TriangleAlert size={16} aria-hidden />
      <div>
        <strong>{translate("sources.sourceChangeWarning.currentLibraryWillBeCleared")}</strong>
        <p>{translate("sources.sourceChangeWarning.dataSourceChangeClearsLibrary")}</p>
      </div>
    </div>
  );
}
