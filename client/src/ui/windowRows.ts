// Where to scroll so that a row of a windowed list shows, and which rows such a list draws. The
// song list and the library menu draw only the rows in view.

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
