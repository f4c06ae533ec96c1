import { render } from "@testing-library/react";
import { ListPlus, Music, Sparkles, Video, type LucideIcon } from "lucide-react";
import { describe, expect, it } from "vitest";
import { maskIcon } from "./maskIcon";

function ruleOf(className: string): CSSStyleDeclaration {
  for (const sheet of document.styleSheets)
    for (const rule of sheet.cssRules) if (rule instanceof CSSStyleRule && rule.selectorText === `.${className}`) return rule.style;
  throw new Error(`no rule for ${className}`);
}

describe("mask icons", () => {
  it.each<[string, number, LucideIcon]>([
    ["Music", 16, Music],
    ["Video", 12, Video],
    ["ListPlus", 14, ListPlus],
    ["Sparkles", 14, Sparkles],
  ])("draw %s as one hidden element masked by the lucide icon's own drawing at %i px", (_name, size, Icon) => {
    const MaskIcon = maskIcon(Icon, size);
    const drawn = render(<MaskIcon />).container;
    const span = drawn.firstElementChild as HTMLElement;
    expect(drawn.children).toHaveLength(1);
    expect(span.tagName).toBe("SPAN");
    expect(span.getAttribute("aria-hidden")).toBe("true");
    expect(span.childNodes).toHaveLength(0);

    const className = [...span.classList].find((name) => name !== "mask-icon")!;
    const style = ruleOf(className);
    expect([style.width, style.height]).toEqual([`${size}px`, `${size}px`]);
    const image = style.getPropertyValue("mask-image") || style.getPropertyValue("-webkit-mask-image");
    const encoded = /^url\("?data:image\/svg\+xml,([^")]*)"?\)$/.exec(image)?.[1];
    expect(encoded).toBeDefined();
    // The same SVG the lucide component draws inline at that size: shape, stroke width and all.
    expect(decodeURIComponent(encoded!)).toBe(render(<Icon size={size} />).container.innerHTML);
  });
});
