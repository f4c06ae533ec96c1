import type { LucideIcon, LucideIconData } from "lucide-react";
import { memo } from "react";

// A long list draws many rows a frame while it scrolls, and an inline SVG icon is three to six
// elements to style, lay out and paint in every row. A mask icon is one element: a span whose text
// colour shows through the icon's outline, a CSS mask made from the lucide icon's own SVG.

let sheet: HTMLStyleElement | null = null;

/**
 * The drawing a lucide component hands to lucide's own icon element, read without rendering: a
 * React root for each icon, made as the page's script starts, held that start up.
 */
function iconData(Icon: LucideIcon): LucideIconData {
  const forwarded = Icon as unknown as { render: (props: object, ref: null) => { props: { icon: LucideIconData } } };
  return forwarded.render({}, null).props.icon;
}

const escapeAttribute = (value: unknown) => String(value).replace(/&/g, "&amp;").replace(/"/g, "&quot;");

/** The SVG the lucide component draws at this size, as markup, attribute for attribute. */
function iconMarkup(Icon: LucideIcon, size: number): string {
  const icon = iconData(Icon);
  const viewBox = `0 0 ${icon.size ?? icon.width ?? 24} ${icon.size ?? icon.height ?? 24}`;
  const classes = ["lucide", ...(icon.name ? [`lucide-${icon.name}`] : []), ...(icon.aliases ?? []).filter((alias) => typeof alias === "string" && alias.trim() !== "").map((alias) => `lucide-${alias}`)];
  const attributes: [string, unknown][] = [
    ["xmlns", "http://www.w3.org/2000/svg"],
    ["width", size],
    ["height", size],
    ["viewBox", viewBox],
    ["fill", "none"],
    ["stroke", "currentColor"],
    ["stroke-width", 2],
    ["stroke-linecap", "round"],
    ["stroke-linejoin", "round"],
    ["class", classes.join(" ")],
    ["aria-hidden", "true"],
  ];
  const attributeText = (pairs: [string, unknown][]) => pairs.map(([name, value]) => ` ${name}="${escapeAttribute(value)}"`).join("");
  const children = icon.node.map(([tag, attrs]) => `<${tag}${attributeText(Object.entries(attrs).filter(([name]) => name !== "key"))}></${tag}>`).join("");
  return `<svg${attributeText(attributes)}>${children}</svg>`;
}

/**
 * A component drawing `Icon` at `size` pixels as one `aria-hidden` span in the text colour, with the
 * icon's shape and stroke width. Make it once, where the module loads: it writes the icon's SVG and
 * adds a style rule.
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
