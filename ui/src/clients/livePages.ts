// The client pages that are live on the host: the look's rebuild and the theme's republish both walk this list.

import { db } from '../store';

export type LivePageKind = 'proposal' | 'invoice' | 'gallery' | 'portal';

// Kind by kind in publish order (a project page links the others, so it goes last), oldest first in a kind.
const LIVE: readonly [LivePageKind, string][] = [
  ['proposal', "SELECT id FROM proposals WHERE status IN ('sent', 'viewed') ORDER BY created_at, id"],
  ['invoice', "SELECT id FROM invoices WHERE COALESCE(url, '') <> '' AND status <> 'void' ORDER BY created_at, id"],
  ['gallery', "SELECT id FROM galleries WHERE status = 'published' ORDER BY created_at, id"],
  ['portal', "SELECT id FROM projects WHERE COALESCE(portal_url, '') <> '' ORDER BY created_at, id"],
];

export async function liveClientPages(): Promise<{ kind: LivePageKind; ids: string[] }[]> {
  const handle = await db();
  const out: { kind: LivePageKind; ids: string[] }[] = [];
  for (const [kind, sql] of LIVE) out.push({ kind, ids: (await handle.select<{ id: string }>(sql, [])).map((r) => String(r.id)) });
  return out;
}
