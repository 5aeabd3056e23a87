// Galleries and their photos: the rows, the local photo folders, and how a gallery's photo list follows
// the files in its folder.

import { getProject, logActivity, patch, patchWrite } from '../clients/records';
import { galleriesOf, galleriesRoot, makeDir, projectFolder, rowToGallery, safeFolderName, type Gallery } from '../clients/projectFiles';
import { singleFlightBy } from '../store/async';
import { numberColumn as num, textColumn as text } from '../store/columns';
import { db, now, pickFolder, FOLDER_PROMPTS, stripTrailingSlashes, uid, type SqlValue, type Write } from '../store';
import { listImages, type ImageFile } from '../shell/commands';

export type { ImageFile };

type Row = Record<string, unknown>;

export { galleriesOf, galleriesRoot, makeDir, projectFolder, rowToGallery, safeFolderName };
export type { Gallery };


export interface GalleryLine extends Gallery {
  projectTitle: string;
  clientName: string;
  photoCount: number;
}

export interface GalleryPhoto {
  id: string;
  galleryId: string;
  fileName: string;
  localPath: string;
  width: number | null;
  height: number | null;
  uploaded: boolean;
  favorites: number;
  sort: number;
  srcSig: string;
}

export interface SyncCounts {
  added: number;
  removed: number;
  updated: number;
}



function rowToGalleryLine(r: Row): GalleryLine {
  return { ...rowToGallery(r), projectTitle: text(r.project_title), clientName: text(r.client_name), photoCount: num(r.photo_count) ?? 0 };
}

export function rowToGalleryPhoto(r: Row): GalleryPhoto {
  return {
    id: text(r.id),
    galleryId: text(r.gallery_id),
    fileName: text(r.file_name),
    localPath: text(r.local_path),
    width: num(r.width),
    height: num(r.height),
    uploaded: Number(r.uploaded ?? 0) === 1,
    favorites: num(r.favorites) ?? 0,
    sort: num(r.sort) ?? 0,
    srcSig: text(r.src_sig),
  };
}

async function select<T>(query: string, values: readonly SqlValue[], map: (r: Row) => T): Promise<T[]> {
  return (await (await db()).select<Row>(query, values)).map(map);
}

async function run(query: string, values: readonly SqlValue[]): Promise<void> {
  await (await db()).execute(query, values);
}


/** The local file of the gallery photo added last, or null before any. */
export async function newestPhotoPath(): Promise<string | null> {
  const rows = await (await db()).select<Row>('SELECT local_path FROM gallery_photos ORDER BY rowid DESC LIMIT 1', []);
  return rows.length ? text(rows[0].local_path) || null : null;
}

export async function getGallery(id: string): Promise<Gallery | null> {
  return (await select('SELECT * FROM galleries WHERE id = $1', [id], rowToGallery))[0] ?? null;
}

export async function galleryBySlug(slug: string): Promise<Gallery | null> {
  return (await select('SELECT * FROM galleries WHERE slug = $1', [slug], rowToGallery))[0] ?? null;
}

export function galleryPhotos(galleryId: string): Promise<GalleryPhoto[]> {
  return select('SELECT * FROM gallery_photos WHERE gallery_id = $1 ORDER BY sort ASC, file_name ASC', [galleryId], rowToGalleryPhoto);
}

export function listGalleries(): Promise<GalleryLine[]> {
  return select(
    `SELECT g.*, COALESCE(p.title, '') AS project_title, COALESCE(c.name, '') AS client_name,
            (SELECT COUNT(*) FROM gallery_photos ph WHERE ph.gallery_id = g.id) AS photo_count
       FROM galleries g LEFT JOIN projects p ON p.id = g.project_id LEFT JOIN clients c ON c.id = p.client_id
      ORDER BY g.created_at DESC, g.rowid DESC`,
    [],
    rowToGalleryLine,
  );
}

export function updateGallery(id: string, fields: Readonly<Record<string, unknown>>): Promise<void> {
  return patch('galleries', id, fields, false);
}

/** The gallery's change as a write of a transaction. */
export function galleryWrite(id: string, fields: Readonly<Record<string, unknown>>): Write {
  return patchWrite('galleries', id, fields, false)!;
}

/** None of the gallery's photos counts as online: the next delivery sends each again. */
export async function markPhotosNotUploaded(galleryId: string): Promise<void> {
  await run('UPDATE gallery_photos SET uploaded = 0 WHERE gallery_id = $1', [galleryId]);
}

/** The photos that went up, with the size each was sent at. */
export async function markPhotosUploaded(galleryId: string, sent: readonly { key: string; width: number | null; height: number | null }[]): Promise<void> {
  await run(
    `UPDATE gallery_photos SET uploaded = 1, width = json_extract(j.value, '$.width'), height = json_extract(j.value, '$.height')
       FROM json_each($1) j WHERE gallery_photos.id = json_extract(j.value, '$.key') AND gallery_photos.gallery_id = $2`,
    [JSON.stringify(sent.map((r) => ({ key: r.key, width: r.width, height: r.height }))), galleryId],
  );
}

/** The project's published galleries are closed and their photos off the host (its folder went). */
export async function closeProjectGalleries(projectId: string): Promise<void> {
  await run("UPDATE galleries SET status = 'closed', url = '', zip = '', variant = '' WHERE project_id = $1 AND status <> 'draft'", [projectId]);
  await run('UPDATE gallery_photos SET uploaded = 0 WHERE gallery_id IN (SELECT id FROM galleries WHERE project_id = $1)', [projectId]);
}

/** A client's heart on a photo (+1) or its removal (-1); the count never goes below zero. */
export async function countFavorite(galleryId: string, photoId: string, step: 1 | -1): Promise<void> {
  await run('UPDATE gallery_photos SET favorites = MAX(0, COALESCE(favorites, 0) + $1) WHERE id = $2 AND gallery_id = $3', [step, photoId, galleryId]);
}

// ---- folders ----

const UNBOOKED = ['inquiry', 'proposal', 'lost', 'archived'];

export function isBookedStatus(status: string): boolean {
  return !UNBOOKED.includes(status);
}




/** The path with the user's home folder shown as "~". */
export function homeShown(path: string, home: string): string {
  const h = stripTrailingSlashes(home);
  if (!h || h === '/') return path;
  if (path === h) return '~';
  return path.startsWith(h + '/') ? '~' + path.slice(h.length) : path;
}


async function ensureGalleryFolder(galleryId: string): Promise<string> {
  const gallery = await getGallery(galleryId);
  if (!gallery) throw new Error('That gallery is gone.');
  const project = await getProject(gallery.projectId);
  let folder = await projectFolder(gallery.projectId);
  const name = safeFolderName(gallery.title);
  if (name !== safeFolderName(project?.title ?? '')) folder = await makeDir(`${folder}/${name}`);
  await updateGallery(galleryId, { sourceFolder: folder });
  return folder;
}

export const makeFolderNow = ensureGalleryFolder;

export async function onProjectBooked(projectId: string): Promise<void> {
  const folder = await projectFolder(projectId);
  for (const g of await galleriesOf(projectId)) {
    if (!g.sourceFolder) await ensureGalleryFolder(g.id);
  }
  // make_dir of "~/" answers the home folder; it always exists, so nothing is made.
  const home = await makeDir('~/').catch(() => '');
  await logActivity(projectId, 'gallery', 'Booked, so the photo folder was made: ' + homeShown(folder, home));
}

export async function createGallery(projectId: string, title: string): Promise<string> {
  const id = uid();
  await run(
    `INSERT INTO galleries (id, project_id, slug, title, status, downloads, message, created_at)
     VALUES ($1, $2, $3, $4, 'draft', 'full', '', $5)`,
    [id, projectId, uid(), title, now()],
  );
  const project = await getProject(projectId);
  if (project && isBookedStatus(project.status)) {
    try {
      await ensureGalleryFolder(id);
    } catch (e) {
      console.warn('The gallery folder was not made:', e);
    }
  }
  return id;
}

// ---- photos following the folder ----

const ZERO: SyncCounts = { added: 0, removed: 0, updated: 0 };

/** Brings the gallery's photo rows in line with its folder; one run per gallery at a time. */
export const syncGalleryFolder: (galleryId: string) => Promise<SyncCounts> = singleFlightBy(syncOnce);

async function syncOnce(galleryId: string): Promise<SyncCounts> {
  let gallery = await getGallery(galleryId);
  if (!gallery) return { ...ZERO };
  if (!gallery.sourceFolder) {
    const project = await getProject(gallery.projectId);
    if (!project || !isBookedStatus(project.status)) return { ...ZERO };
    await ensureGalleryFolder(galleryId).catch(() => undefined);
    gallery = await getGallery(galleryId);
    if (!gallery?.sourceFolder) return { ...ZERO };
  }
  const folder = stripTrailingSlashes(gallery.sourceFolder);
  let listed: ImageFile[];
  try {
    listed = await listImages({ dir: folder });
  } catch {
    return { ...ZERO };
  }
  const rows = await galleryPhotos(galleryId);
  const byPath = new Map(rows.map((r) => [r.localPath, r]));
  const seen = new Set(listed.map((f) => f.path));
  // Compared as text: folder names may hold "%" or "_".
  const removed = rows.filter((r) => r.localPath.startsWith(folder + '/') && !seen.has(r.localPath)).map((r) => r.id);
  const changed: { id: string; s: string; r: number }[] = [];
  const added: { id: string; n: string; p: string; s: string; o: number }[] = [];
  let sort = rows.reduce((m, r) => Math.max(m, r.sort), 0);
  for (const f of listed) {
    const sig = `${f.bytes}:${f.modified}`;
    const row = byPath.get(f.path);
    if (row) {
      if (row.srcSig !== sig) changed.push({ id: row.id, s: sig, r: row.srcSig && row.uploaded ? 1 : 0 });
    } else {
      sort += 1;
      added.push({ id: uid(12), n: f.name, p: f.path, s: sig, o: sort });
    }
  }
  if (removed.length) {
    await run('DELETE FROM gallery_photos WHERE gallery_id = $1 AND id IN (SELECT value FROM json_each($2))', [galleryId, JSON.stringify(removed)]);
  }
  if (changed.length) {
    await run(
      `UPDATE gallery_photos SET src_sig = json_extract(j.value, '$.s'),
              uploaded = CASE WHEN json_extract(j.value, '$.r') = 1 THEN 0 ELSE uploaded END
         FROM json_each($1) j WHERE gallery_photos.id = json_extract(j.value, '$.id')`,
      [JSON.stringify(changed)],
    );
  }
  if (added.length) {
    await run(
      `INSERT INTO gallery_photos (id, gallery_id, file_name, local_path, src_sig, sort, uploaded, favorites)
       SELECT json_extract(value, '$.id'), $1, json_extract(value, '$.n'), json_extract(value, '$.p'),
              json_extract(value, '$.s'), json_extract(value, '$.o'), 0, 0
         FROM json_each($2)`,
      [galleryId, JSON.stringify(added)],
    );
  }
  return { added: added.length, removed: removed.length, updated: changed.filter((c) => c.r).length };
}

export async function addFolder(galleryId: string): Promise<number> {
  const picked = await pickFolder(FOLDER_PROMPTS.galleryPhotos);
  if (picked == null) return 0;
  await updateGallery(galleryId, { sourceFolder: stripTrailingSlashes(picked) });
  return (await syncGalleryFolder(galleryId)).added;
}

export async function movePhoto(galleryId: string, photoId: string, step: number): Promise<void> {
  const photos = await galleryPhotos(galleryId);
  const at = photos.findIndex((p) => p.id === photoId);
  const to = at + step;
  if (at < 0 || to < 0 || to >= photos.length) return;
  [photos[at], photos[to]] = [photos[to], photos[at]];
  await run(
    `UPDATE gallery_photos SET sort = j.key + 1 FROM json_each($1) j WHERE gallery_photos.id = j.value AND gallery_photos.gallery_id = $2`,
    [JSON.stringify(photos.map((p) => p.id)), galleryId],
  );
}

export async function removePhoto(photoId: string): Promise<void> {
  await run('DELETE FROM gallery_photos WHERE id = $1', [photoId]);
}
