import type { LucideIcon } from "lucide-react";
import { memo } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

// A long list draws many rows a frame while it scrolls, and an inline SVG icon is three to six
// elements to style, lay out and paint in every row. A mask icon is one element: a span whose text
// colour shows through the icon's outline, a CSS mask made from the lucide icon's own SVG.

let sheet: HTMLStyleElement | null = null;

/** The SVG the lucide component draws at this size, as markup. */
function iconMarkup(Icon: LucideIcon, size: number): string {
  const host = document.createElement("div");
  const root = createRoot(host);
  flushSync(() => root.render(<Icon size={size} />));
  const markup = host.innerHTML;
  root.unmount();
  return markup;
}

/**
 * A component drawing `Icon` at `size` pixels as one `aria-hidden` span in the text colour, with the
 * icon's shape and stroke width. Make it once, where the module loads: it renders the icon and adds a
 * style rule.
 */
export function maskIcon(Icon: LucideIcon, size: number) {
  const className = `mask-icon-${(Icon.displayName ?? "icon").toLowerCase()}-${size}`;
  if (typeof document !== "undefined") {
    const image = `url("data:image/svg+xml,${encodeURIComponent(iconMarkup(Icon, size))}")`;
    if (!sheet) {
      sheet = document.createElement("style");
      sheet.dataset.maskIcons = "";
      document.head.append(sheet);
    }
    sheet.append(`.${className} { width: ${size}px; height: ${size}px; -webkit-mask-image: ${image}; mask-image: ${image}; }\n`);
  }
  const MaskIcon = memo(function MaskIcon() {
    return <span className={`mask-icon ${className}`} aria-hidden />;
  });
  MaskIcon.displayName = `MaskIcon(${Icon.displayName ?? ""})`;
  return MaskIcon;
}
