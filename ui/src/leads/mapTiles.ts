// Map tiles through the HTTP bridge, kept as object URLs for the running program.

import { httpFetch } from '../shell/http';
import { PRODUCT_SITE } from '../kit/platform';

export const TILE_URL = 'https://tile.openstreetmap.org';
export const TILE_USER_AGENT = `TOLVANDREKSA/1.0 (lead map; +${PRODUCT_SITE})`;
export const TILE_CACHE_MAX = 800;

/** Insertion-ordered: past the limit the oldest tile goes and its object URL is released. */
export class TileCache {
  private entries = new Map<string, string>();
  constructor(
    private readonly max = TILE_CACHE_MAX,
    private readonly release: (url: string) => void = (url) => URL.revokeObjectURL(url),
  ) {}
  get size(): number {
    return this.entries.size;
  }
  get(key: string): string | undefined {
    return this.entries.get(key);
  }
  set(key: string, url: string): void {
    const old = this.entries.get(key);
    if (old !== undefined && old !== url) this.release(old);
    this.entries.delete(key);
    this.entries.set(key, url);
    while (this.entries.size > this.max) {
      const [oldestKey, oldestUrl] = this.entries.entries().next().value as [string, string];
      this.entries.delete(oldestKey);
      this.release(oldestUrl);
    }
  }
}

export const tileCache = new TileCache();
const loading = new Map<string, Promise<string>>();

/** The object URL of one tile, fetched once per program run. */
export function tileUrl(z: number, x: number, y: number, cache: TileCache = tileCache): Promise<string> {
  const key = `${z}/${x}/${y}`;
  const hit = cache.get(key);
  if (hit) return Promise.resolve(hit);
  const pending = loading.get(key);
  if (pending) return pending;
  const load = (async () => {
    const res = await httpFetch(`${TILE_URL}/${z}/${x}/${y}.png`, { headers: { 'User-Agent': TILE_USER_AGENT } });
    if (!res.ok) throw new Error(`tile ${res.status}`);
    const bytes = await res.bytes();
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/png' }));
    cache.set(key, url);
    return url;
  })().finally(() => loading.delete(key));
  loading.set(key, load);
  return load;
}
