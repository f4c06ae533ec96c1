// The stock videos a player knows, per flavour: every address (the pool), those still to play in
// a shuffled order (the queue), a cyclic fallback once the queue is empty, and which addresses
// have said they can play.

export class StockVideoLibrary {
  private readonly poolByFlavor = new Map<string, string[]>();
  private readonly queueByFlavor = new Map<string, string[]>();
  private readonly fallbackIndexByFlavor = new Map<string, number>();
  private readonly readyUrls = new Set<string>();

  constructor(private readonly random: () => number = Math.random) {}

  registerUrls(flavor: string, urls: readonly string[]): void {
    if (urls.length === 0) return;
    const pool = this.poolByFlavor.get(flavor) ?? [];
    const fresh: string[] = [];
    for (const url of urls) {
      if (pool.includes(url) || fresh.includes(url)) continue;
      fresh.push(url);
    }
    pool.push(...fresh);
    this.poolByFlavor.set(flavor, pool);
    for (let i = fresh.length - 1; i > 0; i--) {
      const j = Math.floor(this.random() * (i + 1));
      [fresh[i], fresh[j]] = [fresh[j]!, fresh[i]!];
    }
    this.queueByFlavor.set(flavor, [...(this.queueByFlavor.get(flavor) ?? []), ...fresh]);
  }

  removeUrl(flavor: string, url: string): void {
    const pool = this.poolByFlavor.get(flavor);
    if (pool) this.poolByFlavor.set(flavor, pool.filter((u) => u !== url));
    const queue = this.queueByFlavor.get(flavor);
    if (queue) this.queueByFlavor.set(flavor, queue.filter((u) => u !== url));
    this.readyUrls.delete(url);
  }

  pullUrl(flavor: string, allowFallback: boolean): string | null {
    const pool = this.poolByFlavor.get(flavor) ?? [];
    const queue = this.queueByFlavor.get(flavor) ?? [];
    while (queue.length > 0) {
      const next = queue.shift()!;
      if (pool.includes(next)) return next;
    }
    if (!allowFallback || pool.length === 0) return null;
    const counter = this.fallbackIndexByFlavor.get(flavor) ?? 0;
    this.fallbackIndexByFlavor.set(flavor, counter + 1);
    return pool[counter % pool.length]!;
  }

  poolLength(flavor: string): number {
    return this.poolByFlavor.get(flavor)?.length ?? 0;
  }

  queueLength(flavor: string): number {
    return this.queueByFlavor.get(flavor)?.length ?? 0;
  }

  markReady(url: string): void {
    this.readyUrls.add(url);
  }

  markUnready(url: string): void {
    this.readyUrls.delete(url);
  }

  isReady(url: string): boolean {
    return this.readyUrls.has(url);
  }
}
