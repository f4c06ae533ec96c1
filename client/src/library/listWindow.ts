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

export interface ScrollView {
  scrollTop: number;
  clientHeight: number;
  /** Height of what stays stuck over the top of the list (the table's header). */
  coveredTop: number;
}

/**
 * The scroll position that brings the span [start, end) (in the scroller's coordinates) into view
 * with `margin` pixels to spare, or null when it is already in view. A span taller than the view
 * is aligned at its top.
 */
export function revealScrollTop(start: number, end: number, view: ScrollView, margin = 3): number | null {
  const top = view.scrollTop + view.coveredTop + margin;
  const bottom = view.scrollTop + view.clientHeight - margin;
  if (start < top) return Math.max(0, start - view.coveredTop - margin);
  if (end > bottom) return Math.min(start - view.coveredTop - margin, end - view.clientHeight + margin);
  return null;
}

/** The rows to draw: the visible window plus the focused row and its neighbours, in order. */
export function withFocusRows(range: readonly number[], focusRow: number, count: number): number[] {
  if (focusRow < 0 || count === 0) return [...range];
  const rows = new Set(range);
  for (const row of [focusRow - 1, focusRow, focusRow + 1]) if (row >= 0 && row < count) rows.add(row);
  return [...rows].sort((a, b) => a - b);
}
