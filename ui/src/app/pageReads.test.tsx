// @vitest-environment happy-dom
// Opening a page over a long lead list reads what the page shows, not every lead: a read of every row (or of
// every audit) is what made the web process grow with the list.
import { afterEach, describe, expect, it } from 'vitest';
import type { IpcBridge } from '../shell/ipc';
import { mountShell, type Mounted } from '../testing/mount';

const LEADS = 400;
// The Leads page reads 200 rows at a time; nothing else shows more.
const MOST_ROWS = 200;
const AUDIT_TEXT = 'x'.repeat(64);

interface Read {
  query: string;
  rows: number;
  audits: number;
}

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

/** The shell over LEADS leads (each with an audit of 3 KB), with every SQL read it makes recorded. */
async function openShell() {
  const reads: Read[] = [];
  const wrap = (b: IpcBridge): IpcBridge => ({
    listen: b.listen.bind(b),
    async invoke(cmd, args) {
      const answer = await b.invoke(cmd, args); 
      if (cmd === 'plugin:sql|select') {
        const { rows } = answer as { rows: unknown[][] };
        const audits = rows.filter((r) => r.some((v) => typeof v === 'string' && v.includes(AUDIT_TEXT))).length;
        reads.push({ query: String(args?.query ?? '').replace(/\s+/g, ' '), rows: rows.length, audits });
      }
      return answer;
    },
  });
  m = await mountShell({ wrap, commands: { 'plugin:app|version': () => '1.0.0' } });
  await m.settings.saveSettings({ setupDismissed: true });
  const { db } = await import('../store/db');
  const at = new Date().toISOString();
  await (await db()).execute(
    `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
     INSERT INTO leads (id, name, address, industry, status, score, tags, audit, snapshot_slug, created_at, updated_at, sent_at)
     SELECT 'l' || x, 'Cafe ' || x, x || ' Main St, Tempe, AZ 85201', CASE x % 2 WHEN 0 THEN 'Cafes' ELSE 'Bakeries' END,
       CASE x % 4 WHEN 0 THEN 'new' WHEN 1 THEN 'audited' WHEN 2 THEN 'sent' ELSE 'replied' END, x % 100,
       '[{"group":"gap","value":"Hero","severity":"high"},{"group":"signal","value":"Just opened","trigger":true}]',
       '{"findings":[{"check":"hero","severity":"high","observation":"' || printf('%.3000c', 'x') || '"}]}',
       's' || x, $2, $2, CASE WHEN x % 4 >= 2 THEN $2 END FROM c`,
    [LEADS, at],
  );
  const { AppShell } = await import('./AppShell');
  await m.show(<AppShell />);
  const shell = m;
  const nav = (label: string) => [...shell.root.querySelectorAll('.side .nav-item')].find((b) => b.textContent?.trim().startsWith(label));
  await shell.waitFor(() => !!nav('Leads'), 'the side bar');
  return { reads, nav };
}

const text = (css: string) => m?.root.querySelector(css)?.textContent ?? '';

describe('opening a page over a long lead list', () => {
  it.each([
    { page: 'Today', shown: () => /\d/.test(text('.grid4')) && !text('.grid4').includes('…') },
    { page: 'Leads', shown: () => text('.page-head p').startsWith(`${LEADS} saved.`) && !!m?.root.querySelector('tbody tr.click .row-link') },
    { page: 'Analytics', shown: () => text('.grid4').includes(`${LEADS} found`) && !!m?.root.querySelector('table.list.breakdown') },
  ])('reads no more rows than the $page page shows, and no audit', async ({ page, shown }) => {
    const { reads, nav } = await openShell();
    reads.length = 0;
    await m!.click(nav(page));
    await m!.waitFor(shown, `the ${page} page's figures`);
    expect(reads.length).toBeGreaterThan(0);
    expect(reads.filter((r) => r.rows > MOST_ROWS || r.audits > 0)).toEqual([]);
  }, 60000);
});
