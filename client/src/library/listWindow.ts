// Geometry of the windowed song list: how many cards fit in a grid row, and where to scroll so
// that a row shows.

/** Cards are at least 18rem wide with 0.75rem between them, as many as fit (at least one). */
export const cardMinWidthRem = 18;
export const cardGapRem = 0.75;

export function gridColumnCount(width: number, remPx: number): number {
  const card = cardMinWidthRem * remPx;
  const gap = cardGapRem * remPx;
  if (!(width > 0) || !(remPx > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (card + gap)));
}

export { revealScrollTop, withFocusRows, type ScrollView } from "@/ui/windowRows";

/**
 * The library toolbar's controls are the first stops of the action row (after the sidebar's toggle
 * in a narrow window); the table's sort headers follow them, so that the arrows and Tab reach them.
 */
export const toolbarActionCount = 7;

export function sortHeaderFirstAction(narrow: boolean): number {
  return (narrow ? 1 : 0) + toolbarActionCount;
}
