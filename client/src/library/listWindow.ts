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
