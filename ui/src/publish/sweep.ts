// Takes page folders off the host whose lead or project no longer exists, once per computer.

import { isMainComputer, runSync } from '../sync/jobs';
import { db } from '../store/db';
import { loadSettings, saveSettings } from '../store/settings';
import { hostingReady, sftpDelete, sftpListDirs } from './hosting';
import { sftpConfig } from './snapshots';
import { removeStudioFolders, studioConfig, studioReady } from './studio';

export interface SweepResult {
  snapshots: number;
  projects: number;
}

const PAGE_FOLDER = /^[a-z0-9]{20}$/;

async function slugs(sql: string): Promise<Set<string>> {
  const handle = await db();
  const rows = await handle.select<{ slug: string }>(sql, []);
  return new Set(rows.map((r) => String(r.slug ?? '')).filter(Boolean));
}

/** Removes the page folders no lead or project names; the numbers taken down in each root. */
export async function sweepOrphanPages(): Promise<SweepResult> {
  const s = await loadSettings();
  const result: SweepResult = { snapshots: 0, projects: 0 };
  if (!hostingReady(s)) return result;
  // Both roots may be one folder, so a folder named by either kind of record stays in both.
  const known = new Set([
    ...(await slugs("SELECT snapshot_slug AS slug FROM leads WHERE COALESCE(snapshot_slug, '') <> ''")),
    ...(await slugs("SELECT slug FROM projects WHERE COALESCE(slug, '') <> ''")),
  ]);
  const orphans = (names: string[]) => names.filter((n) => PAGE_FOLDER.test(n) && !known.has(n));
  const snapshotOrphans = orphans(await sftpListDirs(sftpConfig(s), ''));
  if (snapshotOrphans.length) result.snapshots = await sftpDelete(sftpConfig(s), snapshotOrphans);
  if (studioReady(s)) {
    const projectOrphans = orphans(await sftpListDirs(studioConfig(s), ''));
    if (projectOrphans.length) result.projects = await removeStudioFolders(projectOrphans);
  }
  return result;
}

/**
 * The sweep, once per computer. Only the main computer sweeps, and with sync on only after a sync pass
 * succeeded on this start, so records still on their way from another computer keep their pages.
 */
export async function sweepOrphanPagesOnce(): Promise<SweepResult | null> {
  const s = await loadSettings();
  if (s.orphansSwept) return null;
  if (!(await isMainComputer())) return null;
  if (s.syncEnabled) {
    try {
      await runSync();
    } catch {
      return null;
    }
  }
  const result = await sweepOrphanPages();
  await saveSettings({ orphansSwept: true });
  return result;
}
