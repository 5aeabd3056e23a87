import { afterEach, describe, expect, it } from 'vitest';
import { BASE, snapshotFixture, type SnapshotFixture } from './testing/snapshotFixture';

let f: SnapshotFixture | null = null;
afterEach(() => {
  f?.fx.dispose();
  f = null;
});

// The client root sits beside the Snapshot folder.
const CLIENTS = 'public_html/clients';
const LEAD_SLUG = 'leadslug000000000001';
const PROJECT_SLUG = 'projslug000000000001';
const ORPHAN = 'orphan00000000000001';

async function hosted(options: Parameters<typeof snapshotFixture>[0] = {}) {
  f = await snapshotFixture(options);
  await f.addLead({ snapshot_slug: LEAD_SLUG });
  await f.fx.handle.execute(
    "INSERT INTO projects (id, client_id, title, slug, created_at, updated_at) VALUES ('j1', 'c1', 'Wedding', $1, 'x', 'x')",
    [PROJECT_SLUG],
  );
  const put = (path: string) => f!.host.files.set(path, Buffer.from('x'));
  for (const name of [LEAD_SLUG, ORPHAN, 'orphan0000000000001', 'Orphan00000000000002', '_tolvandreksa', 'book'])
    put(`${BASE}/${name}/index.html`);
  for (const name of [PROJECT_SLUG, 'orphan00000000000003', LEAD_SLUG, '_studio']) put(`${CLIENTS}/${name}/index.html`);
  return f;
}

const folders = (root: string) =>
  [...new Set([...f!.host.files.keys()].filter((k) => k.startsWith(root + '/')).map((k) => k.slice(root.length + 1).split('/')[0]))].sort();

describe('sweepOrphanPages', () => {
  it('removes only 20-character folders that no lead or project names, in both roots', async () => {
    await hosted();
    const { sweepOrphanPages } = await import('./sweep');
    expect(await sweepOrphanPages()).toEqual({ snapshots: 1, projects: 1 });
    expect(folders(BASE)).toEqual(['Orphan00000000000002', '_tolvandreksa', 'book', LEAD_SLUG, 'orphan0000000000001'].sort());
    // A lead's folder in the client root stays: both roots may be one folder.
    expect(folders(CLIENTS)).toEqual(['_studio', LEAD_SLUG, PROJECT_SLUG].sort());
  });

  it('without a client root sweeps only the Snapshot folder', async () => {
    await hosted({ settings: { snapshotBaseUrl: 'https://example.com/' } });
    const { sweepOrphanPages } = await import('./sweep');
    expect(await sweepOrphanPages()).toEqual({ snapshots: 1, projects: 0 });
    expect(folders(CLIENTS)).toContain('orphan00000000000003');
  });

  it('a failed listing removes nothing', async () => {
    await hosted();
    f!.host.failNext('sftp_list_dirs', 'Could not log in.', 2);
    const { sweepOrphanPagesOnce } = await import('./sweep');
    await expect(sweepOrphanPagesOnce()).rejects.toThrow('Could not log in.');
    expect(f!.host.calls.filter((c) => c.cmd === 'sftp_delete')).toEqual([]);
    expect(await f!.setting('orphansSwept')).not.toBe(true);
  });
});

describe('sweepOrphanPagesOnce', () => {
  it('runs once on the main computer and records it', async () => {
    await hosted();
    const { sweepOrphanPagesOnce } = await import('./sweep');
    expect(await sweepOrphanPagesOnce()).toEqual({ snapshots: 1, projects: 1 });
    expect(await f!.setting('orphansSwept')).toBe(true);
    expect(await sweepOrphanPagesOnce()).toBeNull();
  });

  it('with hosting not set up answers nothing removed and still records it', async () => {
    await hosted({ settings: { sftpHost: '' } });
    const { sweepOrphanPagesOnce } = await import('./sweep');
    expect(await sweepOrphanPagesOnce()).toEqual({ snapshots: 0, projects: 0 });
    expect(await f!.setting('orphansSwept')).toBe(true);
  });

  it.each([
    ['another computer holds the main role', { syncEnabled: true, syncMain: false, syncFolder: '/nowhere' }],
    ['the sync pass fails', { syncEnabled: true, syncMain: true, syncFolder: '/nowhere/at/all' }],
  ])('removes nothing and tries again later when %s', async (_, settings) => {
    await hosted({ settings });
    const { sweepOrphanPagesOnce } = await import('./sweep');
    expect(await sweepOrphanPagesOnce()).toBeNull();
    expect(f!.host.calls).toEqual([]);
    expect(await f!.setting('orphansSwept')).not.toBe(true);
  });
});
