// The Galleries list and the page of one gallery.
import { useEffect, useRef, useState } from 'preact/hooks';
import { formatCents } from '../clients/index';
import { CopyLink, FailureLine, StatusBadge } from '../kit/components';
import { useDraft } from '../kit/drafts';
import { useKeepOnLeave } from '../kit/leaving';
import { formatWhen, joinZoned, splitZoned } from '../kit/when';
import { ConfirmButton, Field, MACHINE_WORD, Notice, PageFrame, ProgressBar, ReadFailed, RowLink, Section, Unread, errorText, plural, useBusy, useRead, useSettings, useToast } from '../kit';
import { studioReady } from '../publish/index';
import type { Go } from '../shell/nav';
import { revealInFolder } from '../shell/system';
import { WORDING } from '../kit/platform';
import { makeDir } from '../shell/commands';
import { isLocked, publishGallery, unpublishGallery } from './delivery';
import {
  addFolder, galleryPhotos, getGallery, homeShown, listGalleries, makeFolderNow, markPhotosNotUploaded, movePhoto, removePhoto, syncGalleryFolder, updateGallery,
  type Gallery, type GalleryLine, type GalleryPhoto, type SyncCounts,
} from './records';

interface PageProps {
  go?: Go;
  id?: string;
  leadId?: string;
  onCount?: () => void;
}

export function GalleriesPage({ go }: PageProps) {
  const [settings, , settingsRead] = useSettings();
  const read = useRead(() => listGalleries(), []);
  const rows: GalleryLine[] | null = read.data ?? null;
  if (!settings)
    return (
      <PageFrame title="Galleries">
        <Unread what="your settings" read={settingsRead} />
      </PageFrame>
    );
  return (
    <PageFrame title="Galleries" sub="Finished photos, delivered on your own site. Start a new one from its project.">
      <Section>
        {read.failed && !rows ? (
          <ReadFailed what="the galleries" failed={read.failed} onRetry={() => void read.reload()} />
        ) : rows === null ? (
          <p class="muted">Loading…</p>
        ) : !rows.length ? (
          <p class="empty">No galleries yet. Open a project and choose New gallery.</p>
        ) : (
          <table class="list galleries">
            <thead>
              <tr>
                <th>Gallery</th>
                <th>Client</th>
                <th class="num">Photos</th>
                <th>Status</th>
                <th>Delivered</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((g) => (
                <tr key={g.id} class="click" onClick={() => go?.({ page: 'gallery', id: g.id })}>
                  <td>
                    <RowLink onOpen={() => go?.({ page: 'gallery', id: g.id })}>{g.title}</RowLink>
                  </td>
                  <td>{g.clientName}</td>
                  <td class="num">{g.photoCount}</td>
                  <td>
                    <StatusBadge s={g.status} />
                  </td>
                  <td>{formatWhen(g.publishedAt, settings.timezone, false)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Section>
    </PageFrame>
  );
}

interface Form {
  title: string;
  message: string;
  downloads: string;
  lock: string;
  expires: string;
}

const PHASES: Record<string, string> = {
  resize: 'Making web copies',
  upload: 'Uploading photos',
  zip: 'Packing the Download all zip',
  'upload-zip': 'Uploading the Download all zip',
};

/** The delivery's progress line: the phase by name, then how far it is, in photos. */
export function progressText(phase: string, done: number, total: number): string {
  const name = PHASES[phase] ?? phase;
  if (phase === 'upload-zip' || !total) return `${name}…`;
  return `${name}: ${done} of ${plural(total, 'photo')}`;
}

/** What the chosen unlock means for the client's page now. */
export function lockText(choice: string, dueCents: number, variant: string): string {
  const locked = choice === 'locked' || (choice === 'auto' && dueCents > 0);
  if (locked)
    return `Locked${dueCents > 0 ? `: ${formatCents(dueCents)} still due on this project` : ''}.${choice === 'auto' ? ' It unlocks by itself, and the client is emailed, when the last payment comes in.' : ''}`;
  if (variant.startsWith('proof:'))
    return `${choice === 'open' ? 'Unlocked' : 'Paid in full'}. Update the gallery to swap the proofs for the full-size photos.`;
  return 'Open: full-size photos, downloads as set above.';
}
const stem = (name: string) => name.replace(/\.[^.]*$/, '');

/** The toast after Check folder. */
export function syncText(c: SyncCounts, published: boolean): string {
  const parts = [
    c.added ? `Added ${plural(c.added, 'photo')}` : '',
    c.updated ? `${plural(c.updated, 're-edited photo')} will go up again` : '',
    c.removed ? `removed ${c.removed} no longer in the folder` : '',
  ].filter(Boolean);
  if (!parts.length) return 'No changes in the folder.';
  return parts.join(', ') + (published ? '. Click Update gallery to send the changes.' : '.');
}

const NOT_LOCKED = { locked: false, dueCents: 0 };

async function saveForm(gallery: Gallery, form: Form, settings: { timezone: string }): Promise<void> {
  const downloadsChanged = form.downloads !== gallery.downloads;
  await updateGallery(gallery.id, {
    title: form.title.trim() || gallery.title,
    message: form.message,
    downloads: form.downloads,
    lock: form.lock,
    expiresAt: form.expires ? joinZoned(form.expires, '23:59', settings.timezone) : null,
  });
  // The full-size files are made only when the photos go up again.
  if (downloadsChanged && form.downloads === 'full' && gallery.status === 'published') {
    await markPhotosNotUploaded(gallery.id);
  }
}

export function GalleryPage({ go, id = '' }: PageProps) {
  const [settings, , settingsRead] = useSettings();
  const toast = useToast();
  const { busy, run } = useBusy();
  const [form, setForm] = useState<Form | null>(null);
  const [home, setHome] = useState('');
  const [favsOnly, setFavsOnly] = useState(false);
  const [progress, setProgress] = useState<{ phase: string; done: number; total: number } | null>(null);
  // An upload or update that failed stays told on this page, after its toast and a visit elsewhere, until one succeeds.
  const [publishFailed, setPublishFailed] = useDraft<string>(`gallery-publish-failed:${id}`, '');

  // The first read takes in what changed in the folder; a failed read says so with a retry, never an empty gallery.
  const synced = useRef('');
  const read = useRead(async () => {
    if (synced.current !== id) {
      synced.current = id;
      await syncGalleryFolder(id).catch(() => undefined);
    }
    const g = await getGallery(id);
    if (!g) return { gallery: null, lock: NOT_LOCKED, photos: [] as GalleryPhoto[] };
    const [lock, photos] = await Promise.all([isLocked(g), galleryPhotos(id)]);
    return { gallery: g as Gallery | null, lock, photos };
  }, [id]);
  const gallery = read.data?.gallery ?? null;
  const photos = read.data?.photos ?? [];
  const lock = read.data?.lock ?? NOT_LOCKED;
  const load = read.reload;
  const formOf = (g: Gallery, s: { timezone?: string | null }): Form => ({
    title: g.title,
    message: g.message,
    downloads: g.downloads,
    lock: g.lock,
    expires: g.expiresAt ? splitZoned(g.expiresAt, s.timezone ?? 'UTC').date : '',
  });
  // Each answer sets the form afresh, as the gallery now stands.
  useEffect(() => {
    const g = read.data?.gallery;
    if (g && settings) setForm(formOf(g, settings));
  }, [read.data, !!settings]);
  // Settings typed and not saved are saved when the page is left.
  const unsaved = !!form && !!gallery && !!settings && JSON.stringify(form) !== JSON.stringify(formOf(gallery, settings));
  useKeepOnLeave(unsaved, async () => {
    if (gallery && form && settings) await saveForm(gallery, form, settings);
  });
  useEffect(() => {
    makeDir({ path: '~/' }).then(setHome, () => undefined);
  }, []);

  if (!settings)
    return (
      <PageFrame title="Gallery">
        <Unread what="your settings" read={settingsRead} />
      </PageFrame>
    );
  if (!gallery || !form)
    return (
      <PageFrame title="Gallery">
        {read.failed ? (
          <ReadFailed what="the gallery" failed={read.failed} onRetry={() => void load()} />
        ) : (
          <p class="muted">{read.data && !read.data.gallery ? 'This gallery is gone.' : 'Loading…'}</p>
        )}
      </PageFrame>
    );

  const ready = studioReady(settings);
  const published = gallery.status === 'published';
  const hearted = photos.filter((p) => p.favorites > 0);
  const waiting = photos.filter((p) => !p.uploaded).length;
  const folder = gallery.sourceFolder;
  const shown = favsOnly ? hearted : photos;
  const set = (patch: Partial<Form>) => setForm({ ...form, ...patch });
  const keepDays = [30, 60, 90].includes(Number(settings.galleryKeepDays)) ? Number(settings.galleryKeepDays) : 60;

  const save = () => saveForm(gallery, form, settings);
  const deliver = () =>
    run(
      'deliver',
      async () => {
        try {
          await save();
          setProgress({ phase: 'Preparing', done: 0, total: waiting });
          await publishGallery(gallery.id, (phase, done, total) => setProgress({ phase, done, total }));
          setPublishFailed('');
        } catch (e) {
          setPublishFailed(errorText(e));
          throw e;
        } finally {
          setProgress(null);
          await load();
        }
      },
      published ? 'Gallery updated.' : gallery.status === 'closed' ? 'Gallery reopened.' : 'Gallery delivered.',
    );
  const mainLabel = published ? 'Update gallery' : gallery.status === 'closed' ? 'Reopen gallery' : 'Upload and deliver';

  // The line follows the choice on screen, saved or not.
  const lockLine = lockText(form.lock, lock.dueCents, gallery.variant);

  const line = [
    plural(photos.length, 'photo'),
    published && waiting ? `${waiting} not uploaded yet` : '',
    hearted.length ? `${hearted.length} hearted by the client` : '',
  ].filter(Boolean).join(' · ');

  return (
    <div class="page gallery-page">
      <div>
        <button type="button" class="linkish" onClick={() => go?.({ page: 'project', id: gallery.projectId })}>
          ← Project
        </button>
      </div>
      <div class="page-head">
        <div>
          <h1>{gallery.title}</h1>
          <p>
            {published && publishFailed ? (
              <StatusBadge s="requested" title="The last update didn't reach your host; the client still sees the copy before it.">
                update failed
              </StatusBadge>
            ) : (
              <StatusBadge s={gallery.status} />
            )}{' '}
            {line}
          </p>
        </div>
        <div class="row">
          <CopyLink url={gallery.url} />
          <button type="button" class="btn primary" disabled={busy !== null || !ready || !photos.length} onClick={deliver}>
            {mainLabel}
          </button>
        </div>
      </div>
      {read.failed && <ReadFailed what="the gallery" failed={read.failed} onRetry={() => void load()} />}
      <FailureLine failed={publishFailed ? { label: 'deliver', text: publishFailed } : null} label="deliver" />
      {!ready && <Notice kind="warn">Galleries publish to your web host. Fill in Settings → Hosting first.</Notice>}
      {progress && (
        <Section>
          <p>
            {progress.phase === 'Preparing' ? 'Preparing…' : progressText(progress.phase, progress.done, progress.total)}
          </p>
          <ProgressBar value={progress.total ? (progress.done / progress.total) * 100 : 0} />
          <p class="muted small">Keep TOLVANDREKSA open until this finishes. If it stops, publishing again picks up where it left off.</p>
        </Section>
      )}
      <Section title="Settings">
        {/* Spaced as every settings form is, so no label sits against the field above it. */}
        <div class="stack gallery-settings">
          <Field label="Title">
            <input type="text" value={form.title} onInput={(e) => set({ title: (e.target as HTMLInputElement).value })} />
          </Field>
          <Field label="Downloads">
            <select value={form.downloads} onChange={(e) => set({ downloads: (e.target as HTMLSelectElement).value })}>
              <option value="full">Full resolution, plus a Download all zip</option>
              <option value="web">Preview size only (1600px)</option>
              <option value="none">View only, no downloads</option>
            </select>
          </Field>
          <Field label="Photos unlock" hint="until then the client sees smaller, watermarked proofs with saving turned off">
            <select value={form.lock} onChange={(e) => set({ lock: (e.target as HTMLSelectElement).value })}>
              <option value="auto">When the project is paid in full</option>
              <option value="open">Now (no watermark)</option>
              <option value="locked">Not until I unlock them</option>
            </select>
          </Field>
          <p class="muted small lock-line">{lockLine.trim()}</p>
          <Field label="Note at the top" hint="optional">
            <textarea
              rows={3}
              value={form.message}
              placeholder="Thanks again for having me. These are the edited picks from the night."
              onInput={(e) => set({ message: (e.target as HTMLTextAreaElement).value })}
            />
          </Field>
          <Field label="Close the gallery on" hint={`leave empty for your default: ${keepDays} days after it's delivered`}>
            <input type="date" value={form.expires} onInput={(e) => set({ expires: (e.target as HTMLInputElement).value })} />
          </Field>
          <div class="row">
            <button
              type="button"
              class="btn"
              disabled={busy !== null}
              onClick={() => run('save', async () => { await save(); await load(); }, published ? 'Saved. Update the gallery to publish the change.' : 'Saved.')}
            >
              Save
            </button>
            {published && (
              <ConfirmButton
                label="Take offline"
                confirmLabel="Click again to take it offline"
                disabled={busy !== null}
                onConfirm={() => run('offline', async () => { await unpublishGallery(gallery.id); await load(); }, 'Gallery is offline.')}
              />
            )}
          </div>
        </div>
      </Section>
      <Section
        title="Photos"
        actions={
          <div class="row">
            {hearted.length > 0 && (
              <>
                <button type="button" class="btn" onClick={() => setFavsOnly(!favsOnly)}>
                  {favsOnly ? 'Show all' : `Show favorites (${hearted.length})`}
                </button>
                <button
                  type="button"
                  class="btn"
                  title="Paste into Lightroom's filter bar to pull these up"
                  onClick={() =>
                    navigator.clipboard.writeText(hearted.map((p) => stem(p.fileName)).join(', ')).then(
                      () => toast('Favorite file names copied.'),
                      (e) => toast(errorText(e), 'error'),
                    )
                  }
                >
                  Copy favorite names
                </button>
              </>
            )}
            {folder && (
              <button
                type="button"
                class="btn"
                onClick={() => revealInFolder(folder).catch(() => toast("That folder isn't there anymore. Check folder will make it again.", 'error'))}
              >
                {WORDING.showInFolder}
              </button>
            )}
            <button
              type="button"
              class="btn"
              disabled={busy !== null}
              onClick={() => run('check', async () => { const c = await syncGalleryFolder(gallery.id); await load(); return c; }, (c) => syncText(c, published))}
            >
              Check folder
            </button>
            <button
              type="button"
              class="btn"
              disabled={busy !== null}
              title={`Use photos from a folder somewhere else on your ${MACHINE_WORD}`}
              onClick={() =>
                run('add', async () => { const n = await addFolder(gallery.id); await load(); return n; }, (n) => (n ? `Added ${plural(n, 'photo')}.` : 'No new photos found in that folder.'))
              }
            >
              Use another folder…
            </button>
          </div>
        }
      >
        {!photos.length ? (
          <div class="empty">
            <p>
              Export your finished photos into this gallery's folder, then click Check folder (it also checks each time you open the gallery and before every upload). JPEG,
              PNG, HEIC, TIFF and WebP all work.
            </p>
            {folder ? (
              <p>
                <code>{homeShown(folder, home)}</code>
              </p>
            ) : (
              <>
                <p>This project isn't booked yet, so it has no folder. One is made as soon as the down payment comes in.</p>
                <button type="button" class="btn" disabled={busy !== null} onClick={() => run('folder', async () => { await makeFolderNow(gallery.id); await load(); }, 'Folder made.')}>
                  Make the folder now
                </button>
              </>
            )}
          </div>
        ) : (
          <>
            <table class="list photos">
              <tbody>
                {shown.map((p, i) => (
                  <tr key={p.id}>
                    <td class="num">{photos.indexOf(p) + 1}</td>
                    <td>{p.fileName}</td>
                    <td class="muted">{p.width && p.height ? `${p.width}×${p.height}` : ''}</td>
                    <td>
                      <span class={p.uploaded ? 'badge good' : 'badge'}>{p.uploaded ? 'online' : 'not uploaded'}</span>{' '}
                      {p.favorites > 0 && <span class="badge">♥ {p.favorites}</span>}
                    </td>
                    <td class="row">
                      {!favsOnly && (
                        <>
                          <button type="button" class="btn small" aria-label={`Move ${p.fileName} up`} disabled={i === 0} onClick={() => movePhoto(gallery.id, p.id, -1).then(() => load())}>
                            ↑
                          </button>
                          <button type="button" class="btn small" aria-label={`Move ${p.fileName} down`} disabled={i === shown.length - 1} onClick={() => movePhoto(gallery.id, p.id, 1).then(() => load())}>
                            ↓
                          </button>
                        </>
                      )}
                      {folder && p.localPath.startsWith(folder + '/') ? (
                        <button type="button" class="btn small" title={`${WORDING.showInFolder}: this photo`} aria-label={`Show ${p.fileName} ${WORDING.showInFolder.replace(/^Show /, '')}`} onClick={() => revealInFolder(p.localPath).catch(() => undefined)}>
                          Show
                        </button>
                      ) : (
                        <button type="button" class="btn small" aria-label={`Remove ${p.fileName}`} onClick={() => removePhoto(p.id).then(() => load())}>
                          Remove
                        </button>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p class="muted small">
              To drop a photo, move it out of the gallery's folder and click Check folder.
              {published ? " Changes reach the client's page the next time you update the gallery." : ''}
            </p>
          </>
        )}
      </Section>
    </div>
  );
}
