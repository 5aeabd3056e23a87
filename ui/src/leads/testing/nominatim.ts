// Nominatim's search answering for a few known towns (matched like the service, ignoring case);
// any other text is not found.

import type { HttpFake } from '../../testing/httpFake';

export const NOMINATIM_SEARCH = 'https://nominatim.openstreetmap.org/search';

export function nominatimTowns(http: HttpFake, towns: Record<string, [lat: string, lng: string]>): void {
  const known = new Map(Object.entries(towns).map(([k, v]) => [k.toLowerCase(), v]));
  http.on('GET', NOMINATIM_SEARCH, ({ url }) => {
    const at = known.get((new URL(url).searchParams.get('q') ?? '').toLowerCase());
    return { body: at ? [{ lat: at[0], lon: at[1], display_name: 'x', address: {} }] : [] };
  });
}
