// The closing sweeps through the real photo and hosting commands (command runner, loopback sshd).
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AllServers } from '../testing';
import type { ClientsFixture } from '../clients/testing/fixture';
import { corpusJpeg, hostedGalleries } from './testing';

const jpeg = corpusJpeg;
const DAY = 86_400_000;
const daysAgo = (n: number) => new Date(Date.now() - n * DAY).toISOString();

const hosted = hostedGalleries({ fromEmail: 'studio@example.com' });
let servers: AllServers;
let fx: ClientsFixture;
let g: typeof import('./index');
beforeEach(() => {
  [servers, fx, g] = [hosted.servers(), hosted.fx(), hosted.g()];
});

/** A booked project's gallery with its photos in its folder; `remote` is its folder on the host. */
async function galleryOf(title: string, status = 'booked', photos = 1) {
  const c = await fx.clients.createClient({ name: `Ada ${Math.random().toString(36).slice(2, 8)}`, email: 'ada@example.com' });
  const p = await fx.clients.createProject({ clientId: c.id, title, status });
  const id = await g.createGallery(p.id, 'Picks');
  await g.makeFolderNow(id);
  const gallery = (await g.getGallery(id))!;
  mkdirSync(gallery.sourceFolder, { recursive: true });
  for (let i = 1; i <= photos; i++) writeFileSync(join(gallery.sourceFolder, `p${i}.jpg`), jpeg);
  const projectRemote = join(servers.hosting.www, 'clients', p.slug);
  return { id, project: p, projectRemote, remote: join(projectRemote, `g-${gallery.slug}`) };
}

async function projectDoneAgo(projectId: string, status: string, days: number) {
  await fx.handle.execute('UPDATE projects SET status = $1, updated_at = $2 WHERE id = $3', [status, daysAgo(days), projectId]);
}

async function dueOf(projectId: string, cents: number) {
  await fx.put('invoices', { id: `inv-${projectId}`, project_id: projectId, number: '1', status: 'sent', slug: `s${projectId}`, created_at: '2026-01-01' });
  await fx.put('installments', { id: `i-${projectId}`, invoice_id: `inv-${projectId}`, label: 'Rest', amount_cents: cents, status: 'due' });
}

const uploadedCount = async (id: string) => (await g.galleryPhotos(id)).filter((p) => p.uploaded).length;
const kinds = async (projectId: string) => (await fx.clients.activityFor(projectId)).map((a) => a.kind);

describe('the closing sweeps', () => {
  it.each([
    {
      name: 'a gallery published 70 days ago without a closing time gets now + 8 days',
      async run() {
        const x = await galleryOf('Old wedding');
        await g.updateGallery(x.id, { status: 'published', publishedAt: daysAgo(70), expiresAt: null });
        expect(await g.closeExpiredGalleries()).toEqual([]);
        const after = (await g.getGallery(x.id))!;
        expect(after.status).toBe('published');
        expect(Math.abs(Date.parse(after.expiresAt!) - (Date.now() + 8 * DAY))).toBeLessThan(60_000);
        // One published 10 days ago keeps its full period.
        await g.updateGallery(x.id, { publishedAt: daysAgo(10), expiresAt: '' });
        await g.closeExpiredGalleries();
        expect(Math.abs(Date.parse((await g.getGallery(x.id))!.expiresAt!) - (Date.now() + 50 * DAY))).toBeLessThan(60_000);
      },
    },
    {
      name: 'past its closing time a gallery closes to the note, even when the one before it fails',
      async run() {
        const broken = await galleryOf('Broken');
        await fx.handle.execute("UPDATE projects SET slug = '..' WHERE id = $1", [broken.project.id]);
        await g.updateGallery(broken.id, { status: 'published', publishedAt: daysAgo(70), expiresAt: daysAgo(1) });
        const x = await galleryOf('Spring gala', 'booked', 2);
        await g.publishGallery(x.id);
        expect(readdirSync(x.remote).filter((n) => n.startsWith('l-'))).toHaveLength(2);
        await g.updateGallery(x.id, { expiresAt: daysAgo(1) });
        const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
        try {
          expect(await g.closeExpiredGalleries()).toEqual(['Picks (Spring gala) closed and came off your site.']);
          expect(errors.mock.calls.map((c) => c[0])).toEqual(['close gallery']);
        } finally {
          errors.mockRestore();
        }
        expect((await g.getGallery(broken.id))!.status).toBe('published');
        expect(readdirSync(x.remote)).toEqual(['index.html']);
        expect(readFileSync(join(x.remote, 'index.html'), 'utf8')).toContain('This gallery has closed and the photos are no longer online.');
        expect(await uploadedCount(x.id)).toBe(0);
        expect((await g.getGallery(x.id))!).toMatchObject({ status: 'closed', zip: '', variant: '' });
        expect((await fx.clients.activityFor(x.project.id))[0].text).toMatch(/^Picks closed and its photos came off your site\. The originals are still on your /);
        expect(await g.closeExpiredGalleries()).toEqual([]);
      },
    },
    {
      name: 'a project complete 61 days ago loses its pages once, and no photo stays marked online',
      async run() {
        const x = await galleryOf('Harbor shoot', 'booked', 2);
        // An upload that never became a delivery left files in the project's folder.
        await g.uploadGallery(x.id);
        const closed = await galleryOf('Harbor shoot');
        await fx.handle.execute('UPDATE galleries SET project_id = $1 WHERE id = $2', [x.project.id, closed.id]);
        await g.updateGallery(closed.id, { status: 'closed', url: 'https://example.com/g/' });
        await dueOf(x.project.id, 0);
        await fx.handle.execute("UPDATE installments SET status = 'paid', amount_cents = 50000 WHERE invoice_id = $1", [`inv-${x.project.id}`]);
        await projectDoneAgo(x.project.id, 'complete', 61);
        expect(existsSync(x.remote)).toBe(true);
        expect(await g.closeOldProjectPages()).toEqual(['Client pages for Harbor shoot came off your site.']);
        expect(existsSync(x.projectRemote)).toBe(false);
        expect(await uploadedCount(x.id)).toBe(0);
        expect((await g.getGallery(x.id))!.status).toBe('draft');
        expect((await g.getGallery(closed.id))!).toMatchObject({ status: 'closed', url: '' });
        expect((await fx.clients.activityFor(x.project.id))[0].text).toBe(
          'The client pages for this job came off your site (60 days after it wrapped). Everything is still here in the app.',
        );
        expect(await g.closeOldProjectPages()).toEqual([]);
        expect((await kinds(x.project.id)).filter((k) => k === 'pages_removed')).toHaveLength(1);
      },
    },
    {
      name: 'a lost project with $0 due qualifies, one with $100 due, one finished 59 days ago or one still delivered do not',
      async run() {
        const free = await galleryOf('Zero due', 'lost');
        await dueOf(free.project.id, 0);
        await projectDoneAgo(free.project.id, 'lost', 61);
        const owing = await galleryOf('Owes money', 'lost');
        await dueOf(owing.project.id, 10000);
        await projectDoneAgo(owing.project.id, 'lost', 61);
        const recent = await galleryOf('Recent');
        await projectDoneAgo(recent.project.id, 'complete', 59);
        const live = await galleryOf('Live gallery');
        await projectDoneAgo(live.project.id, 'complete', 90);
        await g.updateGallery(live.id, { status: 'published', expiresAt: daysAgo(-5) });
        expect(await g.closeOldProjectPages()).toEqual(['Client pages for Zero due came off your site.']);
        for (const p of [owing, recent, live]) expect(await kinds(p.project.id)).not.toContain('pages_removed');
      },
    },
  ])('$name', async ({ run }) => run(), 120_000);
});
