// Delivered galleries close at their closing time, and a finished job's client pages come off the host once
// nothing is owed. Only what is on the host goes: the photo files stay, and delivering again undoes it.

import { getProject, logActivity, projectBase, publishPortal } from '../clients/index';
import { MACHINE_WORD } from '../kit/platform';
import { publishStudioFiles, removeStudioFolders, studioReady } from '../publish/index';
import { db, loadSettings } from '../store';
import { DAY_MS, galleryFolder, keepDays } from './delivery';
import { closedGalleryHtml } from './page';
import { closeProjectGalleries, getGallery, markPhotosNotUploaded, rowToGallery, updateGallery, type Gallery } from './records';

interface Owner {
  id: string;
  title: string;
  slug: string;
}

const EIGHT_DAYS_MS = 8 * DAY_MS;
const quietly = (p: Promise<unknown>) => p.catch(() => undefined);

async function closeWith(gallery: Gallery, project: Owner): Promise<string> {
  const s = await loadSettings();
  const folder = galleryFolder(project.slug, gallery);
  await removeStudioFolders([folder]);
  await publishStudioFiles([{ path: `${folder}/index.html`, html: closedGalleryHtml(s, gallery, `${projectBase(s, project.slug)}/`) }]);
  await markPhotosNotUploaded(gallery.id);
  await updateGallery(gallery.id, { status: 'closed', zip: '', variant: '' });
  await logActivity(
    project.id,
    'gallery',
    `${gallery.title} closed and its photos came off your site. The originals are still on your ${MACHINE_WORD}, and you can reopen it any time.`,
  );
  await quietly(publishPortal(project.id));
  return `${gallery.title} (${project.title}) closed and came off your site.`;
}

/** Takes a gallery off the host and leaves the closed note at its address; a sentence for the user. */
export async function closeGallery(galleryId: string): Promise<string> {
  const gallery = await getGallery(galleryId);
  if (!gallery) throw new Error('That gallery is gone.');
  const project = await getProject(gallery.projectId);
  if (!project) throw new Error('That gallery has no project.');
  return closeWith(gallery, project);
}

/** The closing time of a gallery delivered before closing times existed: at least 8 days' notice. */
function closingFor(publishedAt: string | null, keepMs: number, at: number): string {
  const published = publishedAt ? Date.parse(publishedAt) : NaN;
  const soonest = at + EIGHT_DAYS_MS;
  return new Date(Number.isFinite(published) ? Math.max(published + keepMs, soonest) : soonest).toISOString();
}

/** Closes every published gallery whose closing time has come; one sentence per gallery closed. */
export async function closeExpiredGalleries(): Promise<string[]> {
  const s = await loadSettings();
  const at = Date.now();
  const rows = await (await db()).select<Record<string, unknown>>(
    `SELECT g.*, p.title AS project_title, p.slug AS project_slug
       FROM galleries g JOIN projects p ON p.id = g.project_id
      WHERE g.status = 'published'`,
    [],
  );
  const said: string[] = [];
  for (const row of rows) {
    const gallery = rowToGallery(row);
    const project = { id: gallery.projectId, title: String(row.project_title ?? ''), slug: String(row.project_slug ?? '') };
    if (!gallery.expiresAt) {
      await updateGallery(gallery.id, { expiresAt: closingFor(gallery.publishedAt, keepDays(s) * DAY_MS, at) });
      continue;
    }
    const closes = Date.parse(gallery.expiresAt);
    if (Number.isFinite(closes) && closes > at) continue;
    try {
      said.push(await closeWith(gallery, project));
    } catch (e) {
      console.error('close gallery', gallery.id, e);
    }
  }
  return said;
}

/** Takes down the client pages of jobs finished the keep days ago with nothing owed; one sentence each. */
export async function closeOldProjectPages(): Promise<string[]> {
  const s = await loadSettings();
  // Without client pages there is nothing on a host to remove, and nothing may be marked removed.
  if (!studioReady(s)) return [];
  const days = keepDays(s);
  const cutOff = new Date(Date.now() - days * DAY_MS).toISOString();
  const projects = await (await db()).select<Owner>(
    `SELECT p.id, p.title, p.slug FROM projects p
      WHERE p.status IN ('complete', 'lost') AND julianday(p.updated_at) < julianday($1) AND COALESCE(p.slug, '') <> ''
        AND NOT EXISTS (SELECT 1 FROM galleries g WHERE g.project_id = p.id AND g.status = 'published')
        AND NOT EXISTS (SELECT 1 FROM activity a WHERE a.project_id = p.id AND a.kind = 'pages_removed')
        AND NOT EXISTS (SELECT 1 FROM installments i JOIN invoices v ON v.id = i.invoice_id
                         WHERE v.project_id = p.id AND i.status = 'due' AND i.amount_cents > 0)`,
    [cutOff],
  );
  const said: string[] = [];
  for (const p of projects) {
    try {
      await removeStudioFolders([p.slug]);
      // The photo files went with the folder, so none of them is online any more.
      await closeProjectGalleries(p.id);
      await logActivity(
        p.id,
        'pages_removed',
        `The client pages for this job came off your site (${days} days after it wrapped). Everything is still here in the app.`,
      );
      said.push(`Client pages for ${p.title} came off your site.`);
    } catch (e) {
      console.error('remove project pages', p.id, e);
    }
  }
  return said;
}
