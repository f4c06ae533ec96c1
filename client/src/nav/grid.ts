// Moves between tiles of a card grid by their positions on screen.

export interface TileBox {
  index: number;
  top: number;
  left: number;
  width: number;
}

const sameRow = (a: number, b: number) => Math.abs(a - b) <= 2;

/** The tile reached from `current` in a direction, or null at the grid's edge. */
export function gridNeighbour(tiles: readonly TileBox[], current: number, direction: "up" | "down" | "left" | "right"): number | null {
  const here = tiles.find((t) => t.index === current);
  if (!here) return null;
  if (direction === "left" || direction === "right") {
    const row = tiles.filter((t) => sameRow(t.top, here.top)).sort((a, b) => a.left - b.left);
    const at = row.findIndex((t) => t.index === current);
    const next = row[direction === "left" ? at - 1 : at + 1];
    return next ? next.index : null;
  }
  const tops: number[] = [];
  for (const tile of [...tiles].sort((a, b) => a.top - b.top)) {
    if (!tops.some((top) => sameRow(top, tile.top))) tops.push(tile.top);
  }
  const rowAt = tops.findIndex((top) => sameRow(top, here.top));
  const targetTop = tops[direction === "up" ? rowAt - 1 : rowAt + 1];
  if (targetTop === undefined) return null;
  const centre = here.left + here.width / 2;
  let best: TileBox | null = null;
  for (const tile of tiles) {
    if (!sameRow(tile.top, targetTop)) continue;
    if (!best || Math.abs(tile.left + tile.width / 2 - centre) < Math.abs(best.left + best.width / 2 - centre)) best = tile;
  }
  return best ? best.index : null;
}
