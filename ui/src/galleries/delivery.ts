// Putting a gallery's photos on the host: proofs while money is due, clean copies and the zip once paid.

import { activityWrite, fireTrigger, getProject, logActivity, projectBase, projectMoney, publishPortal, updateProject } from '../clients/index';
import { publishStudioFiles, removeStudioFiles, removeStudioFolders, sftpUpload, studioConfig, type StudioFile, type UploadFile } from '../publish/index';
import { listen, type Unlisten } from '../shell/ipc';
import { clearResized, resizeImages, zipPhotos, type Resized } from '../shell/commands';
import { DEFAULTS, db, loadSettings, transaction, type Settings, type WatermarkSettings } from '../store';
import { galleryHtml } from './page';
import {
  galleriesOf,
  galleryPhotos,
  galleryWrite,
  getGallery,
  markPhotosNotUploaded,
  markPhotosUploaded,
  syncGalleryFolder,
  updateGallery,
  type Gallery,
  type GalleryPhoto,
} from './records';

export const LARGE_PX = 1600;
export const THUMB_PX = 1200;
const BATCH = 20;
// Resized batches waiting for their upload at most, besides the one uploading.
const AHEAD = 2;

export type Progress = (phase: 'resize' | 'upload' | 'zip' | 'upload-zip', done: number, total: number) => void;

/** The mark drawn on proofs, as the photo tools take it. */
export type WatermarkSpec = WatermarkSettings;

export interface ZipRecord {
  sig: string;
  bytes: number;
  v: string;
}

export async function isLocked(gallery: Gallery): Promise<{ locked: boolean; dueCents: number }> {
  const dueCents = (await projectMoney(gallery.projectId)).due;
  return { locked: gallery.lock === 'locked' || (gallery.lock === 'auto' && dueCents > 0), dueCents };
}

export function defaultWatermarkText(s: Pick<Settings, 'businessName' | 'snapshotBrandName' | 'fromName'>): string {
  const name = [s.businessName, s.snapshotBrandName, s.fromName].map((v) => String(v ?? '').trim()).find(Boolean);
  return name ? `PROOF · ${name.toUpperCase()}` : 'PROOF';
}

export function watermarkSpec(s: Settings): WatermarkSpec {
  const stored = { ...DEFAULTS.watermark, ...(s.watermark ?? {}) };
  return {
    kind: stored.kind === 'logo' && String(stored.logo ?? '').trim() ? 'logo' : 'text',
    text: String(stored.text ?? '').trim() || defaultWatermarkText(s),
    logo: stored.logo,
    white: stored.white,
    opacity: stored.opacity,
    layout: stored.layout,
    angle: stored.angle,
    spacing: stored.spacing,
  };
}

/** A short hash of the value's JSON text, in base 36. */
export function signatureOf(value: unknown): string {
  const json = JSON.stringify(value);
  let h = 0;
  for (let i = 0; i < json.length; i++) h = (Math.imul(31, h) + json.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36);
}

export function zipInfo(gallery: Pick<Gallery, 'zip'>): ZipRecord | null {
  if (!gallery.zip) return null;
  try {
    const z = JSON.parse(gallery.zip);
    return z && typeof z === 'object' ? (z as ZipRecord) : null;
  } catch {
    return null;
  }
}

export function galleryFolder(projectSlug: string, gallery: Pick<Gallery, 'slug'>): string {
  return `${projectSlug}/g-${gallery.slug}`;
}

const base36 = (ms: number) => ms.toString(36);
const quietly = (p: Promise<unknown>) => p.catch(() => undefined);

// A promise settled from outside; one never awaited doesn't count as an unhandled failure.
function settled<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  promise.catch(() => {});
  return { promise, resolve, reject };
}

async function follow(pairs: [string, 'resize' | 'upload' | 'zip'][], job: string, progress?: Progress): Promise<Unlisten[]> {
  const offs: Unlisten[] = [];
  for (const [event, phase] of pairs) {
    offs.push(
      await listen<{ job?: string; done?: number; total?: number }>(event, (p) => {
        if (p?.job === job) progress?.(phase, Number(p.done ?? 0), Number(p.total ?? 0));
      }),
    );
  }
  return offs;
}

async function wantedVariant(locked: boolean, s: Settings): Promise<{ kind: 'proof' | 'clean'; sig: string }> {
  if (!locked) return { kind: 'clean', sig: `p${LARGE_PX}t${THUMB_PX}` };
  return { kind: 'proof', sig: signatureOf({ mark: watermarkSpec(s), t: THUMB_PX }) };
}

/** Sends the photos whose files for the current variant are not on the host; the number sent. */
export async function uploadGallery(galleryId: string, progress?: Progress): Promise<number> {
  await syncGalleryFolder(galleryId);
  const gallery = await getGallery(galleryId);
  if (!gallery) throw new Error('That gallery is gone.');
  const project = await getProject(gallery.projectId);
  if (!project) throw new Error('That gallery has no project.');
  const s = await loadSettings();
  const { locked } = await isLocked(gallery);
  const folder = galleryFolder(project.slug, gallery);
  const want = await wantedVariant(locked, s);
  const [kind, , sig] = gallery.variant.split(':');
  if (kind !== want.kind || sig !== want.sig) {
    if (want.kind === 'proof' || hasFullCopies(gallery)) {
      await removeFullCopies(gallery, folder);
      gallery.zip = '';
    }
    await markPhotosNotUploaded(galleryId);
    gallery.variant = `${want.kind}:${base36(Date.now())}:${want.sig}`;
    await updateGallery(galleryId, { variant: gallery.variant, zip: gallery.zip });
  }
  const photos = (await galleryPhotos(galleryId)).filter((p) => !p.uploaded);
  if (!photos.length) {
    if (!locked) await uploadGalleryZip(gallery, folder, progress);
    return 0;
  }
  const job = `${gallery.slug}-${base36(Date.now())}`;
  // The native calls count within one batch, an upload in files (two or three a photo); the line counts the
  // delivery's photos.
  let resizedBefore = 0;
  let uploading = { before: 0, perPhoto: 1 };
  const counted = (n: number) => Math.min(photos.length, n);
  const offs: Unlisten[] = [
    await listen<{ job?: string; done?: number }>('resize-progress', (p) => {
      if (p?.job === job) progress?.('resize', counted(resizedBefore + Number(p.done ?? 0)), photos.length);
    }),
    await listen<{ job?: string; done?: number }>('upload-progress', (p) => {
      if (p?.job === job) progress?.('upload', counted(uploading.before + Math.floor(Number(p.done ?? 0) / uploading.perPhoto)), photos.length);
    }),
  ];
  const config = studioConfig(s);
  const full = !locked && gallery.downloads === 'full';
  let sent = 0;
  const resize = (at: number) =>
    resizeImages({
      job,
      items: photos.slice(at, at + BATCH).map((p) => ({ src: p.localPath, key: p.id })),
      largePx: LARGE_PX,
      thumbPx: THUMB_PX,
      full,
      watermark: locked ? watermarkSpec(s) : null,
    });
  // Resizing runs up to AHEAD batches ahead of the uploads, one call at a time, so a slow batch on either side
  // doesn't leave the other waiting. A failed resize surfaces once the batches before it are recorded.
  const batches = Math.ceil(photos.length / BATCH);
  const ready = Array.from({ length: batches }, () => settled<Resized[]>());
  let recorded = 0;
  let stop = false;
  let wake = () => {};
  const resizer = (async () => {
    for (let i = 0; i < batches && !stop; i++) {
      while (i - recorded > AHEAD && !stop) await new Promise<void>((r) => (wake = r));
      if (stop) return;
      try {
        const done = await resize(i * BATCH);
        resizedBefore += done.length;
        ready[i].resolve(done);
      } catch (e) {
        ready[i].reject(e);
        return;
      }
    }
  })();
  try {
    for (let i = 0; i < batches; i++) {
      const resized = await ready[i].promise;
      const files: UploadFile[] = resized.flatMap((r) => [
        { local: r.large, remote: `${folder}/l-${r.key}.jpg` },
        { local: r.thumb, remote: `${folder}/t-${r.key}.jpg` },
        ...(r.full ? [{ local: r.full, remote: `${folder}/f-${r.key}.jpg` }] : []),
      ]);
      uploading = { before: sent, perPhoto: Math.max(1, files.length / Math.max(1, resized.length)) };
      await sftpUpload(config, job, files, i < batches - 1);
      // Marked as soon as any are up, so a later failure can't leave them online unrecorded.
      if (full && !hasFullCopies(gallery)) {
        gallery.variant += FULL_MARK;
        await updateGallery(galleryId, { variant: gallery.variant });
      }
      await markPhotosUploaded(galleryId, resized);
      sent += resized.length;
      recorded = i + 1;
      wake();
      progress?.('upload', sent, photos.length);
    }
  } finally {
    // A resize still running would write into the folder being cleared.
    stop = true;
    wake();
    await resizer;
    for (const off of offs) off();
    await quietly(clearResized({ job }));
  }
  if (!locked) await uploadGalleryZip(gallery, folder, progress);
  return sent;
}

// The variant's tail when full-size copies went up with it.
const FULL_MARK = ':full';
const hasFullCopies = (gallery: Gallery) => gallery.variant.endsWith(FULL_MARK);

// Full-size copies and the zip must not outlive the downloads that allowed them.
async function removeFullCopies(gallery: Gallery, folder: string): Promise<void> {
  const photos = await galleryPhotos(gallery.id);
  await quietly(removeStudioFiles([...photos.map((p) => `${folder}/f-${p.id}.jpg`), `${folder}/photos.zip`]));
}

async function uploadGalleryZip(gallery: Gallery, folder: string, progress?: Progress): Promise<void> {
  if (gallery.downloads !== 'full') {
    if (zipInfo(gallery) || hasFullCopies(gallery)) {
      await removeFullCopies(gallery, folder);
      if (hasFullCopies(gallery)) gallery.variant = gallery.variant.slice(0, -FULL_MARK.length);
      await updateGallery(gallery.id, { zip: '', variant: gallery.variant });
    }
    return;
  }
  const photos: GalleryPhoto[] = (await galleryPhotos(gallery.id)).filter((p) => p.uploaded);
  if (!photos.length) return;
  const sig = signatureOf([gallery.variant, ...photos.map((p) => `${p.id}:${p.localPath}:${p.srcSig}`)]);
  if (zipInfo(gallery)?.sig === sig) return;
  const v = base36(Date.now());
  const job = `${gallery.slug}-zip-${v}`;
  const offs = await follow([['zip-progress', 'zip']], job, progress);
  try {
    const zip = await zipPhotos({
      job,
      items: photos.map((p) => ({ src: p.localPath, name: p.fileName.replace(/\.[^.]*$/, '') })),
      fileName: 'photos.zip',
    });
    progress?.('upload-zip', 0, 1);
    await sftpUpload(studioConfig(await loadSettings()), job, [{ local: zip.path, remote: `${folder}/photos.zip` }]);
    await updateGallery(gallery.id, { zip: JSON.stringify({ sig, bytes: zip.bytes, v }) });
  } finally {
    for (const off of offs) off();
    await quietly(clearResized({ job }));
  }
}

/** Takes the gallery's page and photos off the host; the next delivery sends the photos again. */
export async function unpublishGallery(galleryId: string): Promise<void> {
  const gallery = await getGallery(galleryId);
  if (!gallery) return;
  const project = await getProject(gallery.projectId);
  if (project) await removeStudioFolders([galleryFolder(project.slug, gallery)]);
  await markPhotosNotUploaded(galleryId);
  await updateGallery(galleryId, { status: 'draft', url: '', zip: '' });
  if (project) await quietly(publishPortal(project.id));
}

export const DAY_MS = 86_400_000;
const BEFORE_DELIVERY = ['booked', 'scheduled', 'shot', 'editing'];

/** How long delivered galleries stay online: 30, 60 or 90 days, otherwise 60. */
export function keepDays(s: Pick<Settings, 'galleryKeepDays'>): number {
  const days = Number(s.galleryKeepDays);
  return [30, 60, 90].includes(days) ? days : 60;
}

async function pageFile(gallery: Gallery, s: Settings): Promise<StudioFile | null> {
  const project = await getProject(gallery.projectId);
  if (!project) return null;
  const photos = await galleryPhotos(gallery.id);
  const lock = await isLocked(gallery);
  const base = projectBase(s, project.slug);
  return { path: `${galleryFolder(project.slug, gallery)}/index.html`, html: galleryHtml(s, gallery, photos, `${base}/`, lock) };
}

/** Uploads what changed and publishes the page; the page's address. */
export async function publishGallery(galleryId: string, progress?: Progress): Promise<string> {
  await uploadGallery(galleryId, progress);
  let gallery = await getGallery(galleryId);
  if (!gallery) throw new Error('That gallery is gone.');
  const project = await getProject(gallery.projectId);
  if (!project) throw new Error('That gallery has no project.');
  const photos = await galleryPhotos(galleryId);
  const uploaded = photos.filter((p) => p.uploaded).length;
  if (!uploaded) throw new Error('Add some photos first.');
  const s = await loadSettings();
  const stored = gallery.expiresAt ? Date.parse(gallery.expiresAt) : NaN;
  const expiresAt = Number.isFinite(stored) && stored > Date.now() ? gallery.expiresAt : new Date(Date.now() + keepDays(s) * DAY_MS).toISOString();
  if (expiresAt !== gallery.expiresAt) {
    await updateGallery(galleryId, { expiresAt });
    gallery = { ...gallery, expiresAt };
  }
  const lock = await isLocked(gallery);
  await publishStudioFiles([(await pageFile(gallery, s))!]);
  const url = `${projectBase(s, project.slug)}/g-${gallery.slug}/`;
  const wasPublished = gallery.status === 'published';
  await updateGallery(galleryId, { url, status: 'published', publishedAt: gallery.publishedAt ?? new Date().toISOString() });
  if (!wasPublished) {
    const proofs = lock.locked ? " as watermarked proofs until it's paid in full" : '';
    await logActivity(project.id, 'gallery', `Delivered ${gallery.title} (${uploaded} photos)${proofs}.`);
    if (BEFORE_DELIVERY.includes(project.status)) await updateProject(project.id, { status: 'delivered' });
    await fireTrigger('gallery_published', { projectId: project.id, galleryId }, { key: galleryId });
  }
  await quietly(publishPortal(project.id));
  return url;
}

/** Publishes a published gallery's page again from the records, without sending photos. */
export async function rewriteGalleryPage(galleryId: string): Promise<void> {
  const gallery = await getGallery(galleryId);
  if (!gallery || gallery.status !== 'published') return;
  if (!(await galleryPhotos(galleryId)).some((p) => p.uploaded)) return;
  const file = await pageFile(gallery, await loadSettings());
  if (file) await publishStudioFiles([file]);
}

const isProof = (g: Gallery) => g.variant.startsWith('proof:');

/** The due amount on proof pages changes with every part payment. */
export async function refreshProofPages(projectId: string): Promise<void> {
  const s = await loadSettings();
  const files: StudioFile[] = [];
  for (const g of await galleriesOf(projectId)) {
    if (g.status !== 'published' || !isProof(g) || !(await isLocked(g)).locked) continue;
    const file = await pageFile(g, s);
    if (file) files.push(file);
  }
  if (files.length) await publishStudioFiles(files);
}

async function unlockGallery(gallery: Gallery): Promise<void> {
  await publishGallery(gallery.id);
  // The e-mail is keyed, so a retry after a failed line sends it once.
  await fireTrigger('gallery_unlocked', { projectId: gallery.projectId, galleryId: gallery.id }, { key: `${gallery.id}:unlocked` });
  await transaction(await db(), [
    activityWrite(gallery.projectId, 'gallery', `Paid in full, so ${gallery.title} was unlocked: watermarks off, downloads on.`),
    galleryWrite(gallery.id, { unlockPending: 0 }),
  ]);
}

// Each gallery gets its try; the first failure is thrown once all were tried, so the rest still unlock.
async function unlockEach(galleries: readonly Gallery[]): Promise<number> {
  let count = 0;
  let failure: unknown = null;
  for (const g of galleries) {
    try {
      await unlockGallery(g);
      count += 1;
    } catch (e) {
      failure ??= e;
    }
  }
  if (failure) throw failure;
  return count;
}

/** Re-sends a paid project's proof galleries as clean copies; the number unlocked. */
export async function unlockGalleries(projectId: string): Promise<number> {
  const due: Gallery[] = [];
  for (const g of await galleriesOf(projectId)) {
    if (g.status !== 'published' || !isProof(g) || g.lock === 'locked' || (await isLocked(g)).locked) continue;
    due.push(g);
  }
  // All are marked before any is tried, so a failure leaves every one of them for the retry.
  for (const g of due) await updateGallery(g.id, { unlockPending: 1 });
  return unlockEach(due);
}

/** Finishes unlocks that were cut short; the number unlocked. */
export async function resumeUnlocks(): Promise<number> {
  const rows = await (await db()).select<{ id: string }>("SELECT id FROM galleries WHERE unlock_pending = 1 AND status = 'published'", []);
  const due: Gallery[] = [];
  for (const { id } of rows) {
    const g = await getGallery(id);
    if (!g || g.lock === 'locked' || (await isLocked(g)).locked) continue;
    due.push(g);
  }
  return unlockEach(due);
}
