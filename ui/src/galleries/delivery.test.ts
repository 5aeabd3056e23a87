// Delivery through the real photo and hosting commands (command runner, loopback sshd) on copies of the corpus.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import type { AllServers, RunnerBridge } from '../testing';
import type { ClientsFixture } from '../clients/testing/fixture';
import { corpusJpeg, hostedGalleries } from './testing';

const jpeg = corpusJpeg;
const hosted = hostedGalleries();
let servers: AllServers;
let fx: ClientsFixture;
let bridge: RunnerBridge;
let g: typeof import('./index');
let d: typeof import('./delivery');
beforeEach(async () => {
  [servers, fx, bridge, g] = [hosted.servers(), hosted.fx(), hosted.bridge(), hosted.g()];
  d = await import('./delivery');
});

async function bookedGallery(photos: number, dueCents = 0) {
  const c = await fx.clients.createClient({ name: `Ada ${Math.random().toString(36).slice(2, 8)}`, email: 'ada@example.com' });
  const p = await fx.clients.createProject({ clientId: c.id, title: 'Spring gala', status: 'booked' });
  if (dueCents) {
    await fx.put('invoices', { id: `inv-${p.id}`, project_id: p.id, number: '1', status: 'sent', slug: `s${p.id}`, created_at: '2026-01-01' });
    await fx.put('installments', { id: `a-${p.id}`, invoice_id: `inv-${p.id}`, label: 'Deposit', amount_cents: 20000, status: 'paid' });
    await fx.put('installments', { id: `b-${p.id}`, invoice_id: `inv-${p.id}`, label: 'Rest', amount_cents: dueCents, status: 'due' });
  }
  const id = await g.createGallery(p.id, 'Spring gala');
  const gallery = (await g.getGallery(id))!;
  mkdirSync(gallery.sourceFolder, { recursive: true });
  for (let i = 1; i <= photos; i++) writeFileSync(join(gallery.sourceFolder, `p${String(i).padStart(2, '0')}.jpg`), jpeg);
  const remote = join(servers.hosting.www, 'clients', p.slug, `g-${gallery.slug}`);
  const onHost = () => (existsSync(remote) ? readdirSync(remote).sort() : []);
  return { id, project: p, gallery, remote, onHost };
}

const kinds = (names: string[]) => ({
  l: names.filter((n) => n.startsWith('l-')).length,
  t: names.filter((n) => n.startsWith('t-')).length,
  f: names.filter((n) => n.startsWith('f-')).length,
  zip: names.includes('photos.zip'),
});

describe('watermark and signatures', () => {
  it.each([
    [{ businessName: 'Studio K' }, 'PROOF · STUDIO K'],
    [{ snapshotBrandName: 'Lumen' }, 'PROOF · LUMEN'],
    [{ fromName: ' sam ' }, 'PROOF · SAM'],
    [{}, 'PROOF'],
  ])('%j marks %j', (names, text) => {
    expect(d.defaultWatermarkText({ businessName: '', snapshotBrandName: '', fromName: '', ...names })).toBe(text);
  });

  it('a logo kind without a logo draws the text; the strength changes the signature', async () => {
    const { loadSettings } = await import('../store/settings');
    const s = await loadSettings();
    const spec = d.watermarkSpec({ ...s, watermark: { ...s.watermark, kind: 'logo', logo: '', text: '  ' } });
    expect(spec).toMatchObject({ kind: 'text', text: 'PROOF · STUDIO K' });
    expect(d.signatureOf({ mark: spec, t: 1200 })).not.toBe(d.signatureOf({ mark: { ...spec, opacity: 0.5 }, t: 1200 }));
    // '""' is 34, 34: 34 × 31 + 34 = 1088, "u8" in base 36.
    expect(d.signatureOf('')).toBe('u8');
  });
});

describe('uploadGallery', () => {
  it('proofs while money is due, clean copies with full size and zip once paid, nothing twice', async () => {
    const x = await bookedGallery(3, 50000);
    const phases = new Set<string>();
    expect(await d.uploadGallery(x.id, (phase) => phases.add(phase))).toBe(3);
    expect(kinds(x.onHost())).toEqual({ l: 3, t: 3, f: 0, zip: false });
    expect(phases).toEqual(new Set(['resize', 'upload']));
    const proof = (await g.getGallery(x.id))!;
    expect(proof.variant).toMatch(/^proof:[0-9a-z]+:[0-9a-z]+$/);
    const proofLarge = readFileSync(join(x.remote, x.onHost()[0]));
    expect(await d.uploadGallery(x.id)).toBe(0);

    // Part payment: still locked, nothing re-sent.
    await fx.handle.execute("UPDATE installments SET status = 'paid', paid_cents = 10000 WHERE id = $1", [`b-${x.project.id}`]);
    await fx.handle.execute('UPDATE installments SET amount_cents = 10000 WHERE id = $1', [`b-${x.project.id}`]);
    await fx.put('installments', { id: `c-${x.project.id}`, invoice_id: `inv-${x.project.id}`, label: 'Final', amount_cents: 40000, status: 'due' });
    expect(await d.uploadGallery(x.id)).toBe(0);

    // Paid in full: clean copies, full size, the zip.
    await fx.handle.execute("UPDATE installments SET status = 'paid' WHERE id = $1", [`c-${x.project.id}`]);
    phases.clear();
    expect(await d.uploadGallery(x.id, (phase) => phases.add(phase))).toBe(3);
    expect(kinds(x.onHost())).toEqual({ l: 3, t: 3, f: 3, zip: true });
    expect(phases.has('zip')).toBe(true);
    expect(readFileSync(join(x.remote, x.onHost()[0]))).not.toEqual(proofLarge);
    const clean = (await g.getGallery(x.id))!;
    expect(clean.variant).toMatch(/^clean:[0-9a-z]+:p1600t1200:full$/);
    const zip = d.zipInfo(clean)!;
    expect(zip.bytes).toBe(readFileSync(join(x.remote, 'photos.zip')).length);

    // Unchanged: the zip is not rebuilt; a new photo rebuilds it.
    expect(await d.uploadGallery(x.id)).toBe(0);
    expect(d.zipInfo((await g.getGallery(x.id))!)!.v).toBe(zip.v);
    writeFileSync(join(x.gallery.sourceFolder, 'p99.jpg'), jpeg);
    expect(await d.uploadGallery(x.id)).toBe(1);
    expect(d.zipInfo((await g.getGallery(x.id))!)!.sig).not.toBe(zip.sig);

    // Downloads switched to "web": the page resets the marks; no full-size file or zip stays online.
    await g.updateGallery(x.id, { downloads: 'web' });
    await fx.handle.execute('UPDATE gallery_photos SET uploaded = 0 WHERE gallery_id = $1', [x.id]);
    expect(await d.uploadGallery(x.id)).toBe(4);
    expect(kinds(x.onHost())).toEqual({ l: 4, t: 4, f: 0, zip: false });
    expect((await g.getGallery(x.id))!.zip).toBe('');

    // Locked by hand: back to proofs.
    await g.updateGallery(x.id, { lock: 'locked', downloads: 'full' });
    expect(await d.uploadGallery(x.id)).toBe(4);
    expect((await g.getGallery(x.id))!.variant).toMatch(/^proof:/);
    expect(kinds(x.onHost())).toEqual({ l: 4, t: 4, f: 0, zip: false });
  }, 120_000);

  it.each([
    ['proofs', 20000],
    ['full-size copies', 0],
  ])('the progress line counts the photos, not their files (%s)', async (_, due) => {
    const x = await bookedGallery(7, due);
    if (!due) await g.updateGallery(x.id, { downloads: 'full' });
    const seen: [string, number, number][] = [];
    await d.uploadGallery(x.id, (phase, done, total) => seen.push([phase, done, total]));
    const of = (phase: string) => seen.filter(([p]) => p === phase);
    for (const phase of ['resize', 'upload']) {
      expect(of(phase).length, phase).toBeGreaterThan(0);
      expect(of(phase).every(([, done, total]) => total === 7 && done <= 7), JSON.stringify(of(phase))).toBe(true);
      expect(of(phase).at(-1), phase).toEqual([phase, 7, 7]);
    }
  });

  it.each([
    ['Update gallery', async (id: string) => d.uploadGallery(id)],
    ['Publish a test page', async () => (await import('../publish/HostingPanel')).publishTestPage(await (await import('../store/settings')).loadSettings())],
  ])('%s with a login the host refuses explains it as Test login does', async (_, action) => {
    const x = await bookedGallery(1);
    const { saveSettings } = await import('../store/settings');
    // A user name of this test's own: the password lives in the keyring other files use at the same time.
    await saveSettings({ sftpUsername: 'nobody-here' });
    const { testSftp } = await import('../publish/snapshots');
    const told = await testSftp(await (await import('../store/settings')).loadSettings()).then(() => '', (e: Error) => e.message);
    expect(told).toMatch(/^The web host refused the username or password\. Check them against your host's FTP or SFTP account details\. The server said: /);
    await expect(action(x.id)).rejects.toThrow(told.slice(0, told.indexOf(' The server said:')));
  });

  it('a truncated photo in the second batch stops it by name; the earlier batch stays, the retry continues', async () => {
    const x = await bookedGallery(21);
    const bad = join(x.gallery.sourceFolder, 'p21.jpg');
    writeFileSync(bad, jpeg.subarray(0, 300));
    await expect(d.uploadGallery(x.id)).rejects.toThrow(/p21\.jpg/);
    const rows = await g.galleryPhotos(x.id);
    expect(rows.filter((p) => p.uploaded)).toHaveLength(20);
    expect(rows.find((p) => p.uploaded)!.width).toBeGreaterThan(0);
    expect(kinds(x.onHost())).toMatchObject({ l: 20, zip: false });
    const work = readdirSync(bridge.home, { recursive: true }).map(String).filter((f) => f.includes('galleries/') && !f.includes('Pictures'));
    expect(work).toEqual([]);

    writeFileSync(bad, jpeg);
    expect(await d.uploadGallery(x.id)).toBe(1);
    expect(kinds(x.onHost())).toEqual({ l: 21, t: 21, f: 21, zip: true });

    await d.unpublishGallery(x.id);
    expect(existsSync(x.remote)).toBe(false);
    expect((await g.galleryPhotos(x.id)).some((p) => p.uploaded)).toBe(false);
    rmSync(x.gallery.sourceFolder, { recursive: true });
  }, 120_000);

  it('resizes up to two batches ahead while an upload holds, and no further; uploads keep the connection but the last', async () => {
    const x = await bookedGallery(81);
    const log: string[] = [];
    const keeps: unknown[] = [];
    const invoke = bridge.invoke;
    let resizesEnded = 0;
    let held = false;
    bridge.invoke = async (cmd, args) => {
      const watched = cmd === 'resize_images' || cmd === 'sftp_upload';
      if (watched) log.push(`${cmd} start`);
      if (cmd === 'sftp_upload') keeps.push(args?.keep);
      try {
        // The first upload waits for the resizes that may run ahead of it (or gives up after a minute).
        if (cmd === 'sftp_upload' && !held) {
          held = true;
          for (let waited = 0; resizesEnded < 3 && waited < 60_000; waited += 50) await new Promise((r) => setTimeout(r, 50));
          // Nothing should happen here: a fourth resize, past the two batches ahead, would start in this fixed wait.
          await new Promise((r) => setTimeout(r, 300));
        }
        return await invoke.call(bridge, cmd, args);
      } finally {
        if (cmd === 'resize_images') resizesEnded++;
        if (watched) log.push(`${cmd} end`);
      }
    };
    try {
      expect(await d.uploadGallery(x.id)).toBe(81);
    } finally {
      bridge.invoke = invoke;
    }
    const beforeFirstUpload = log.slice(0, log.indexOf('sftp_upload end'));
    expect(beforeFirstUpload.filter((e) => e === 'resize_images start')).toHaveLength(3);
    expect(log.filter((e) => e === 'resize_images start')).toHaveLength(5);
    // The zip goes up on a job of its own, without keeping.
    expect(keeps).toEqual([true, true, true, true, false, false]);
    expect(kinds(x.onHost())).toEqual({ l: 81, t: 81, f: 81, zip: true });
    await d.unpublishGallery(x.id);
    rmSync(x.gallery.sourceFolder, { recursive: true });
  }, 120_000);

  it('full-size copies sent before a failure come down when downloads are switched off', async () => {
    const x = await bookedGallery(21);
    const bad = join(x.gallery.sourceFolder, 'p21.jpg');
    writeFileSync(bad, jpeg.subarray(0, 300));
    await expect(d.uploadGallery(x.id)).rejects.toThrow(/p21\.jpg/);
    expect(kinds(x.onHost())).toEqual({ l: 20, t: 20, f: 20, zip: false });

    await g.updateGallery(x.id, { downloads: 'web' });
    writeFileSync(bad, jpeg);
    expect(await d.uploadGallery(x.id)).toBe(1);
    expect(kinds(x.onHost())).toEqual({ l: 21, t: 21, f: 0, zip: false });
    expect((await g.getGallery(x.id))!.variant).toMatch(/^clean:[0-9a-z]+:p1600t1200$/);
    await d.unpublishGallery(x.id);
    expect((await g.galleryPhotos(x.id)).some((p) => p.uploaded)).toBe(false);
    rmSync(x.gallery.sourceFolder, { recursive: true });
  }, 120_000);

  it('publishes proofs, unlocks them once paid, and refuses a gallery without photos', async () => {
    const x = await bookedGallery(2, 30000);
    const url = await d.publishGallery(x.id);
    expect(url).toBe(`${servers.hosting.webUrl}/clients/${x.project.slug}/g-${x.gallery.slug}/`);
    const page = () => readFileSync(join(x.remote, 'index.html'), 'utf8');
    expect(page()).toContain('as soon as the balance of $300 is paid.');
    expect(kinds(x.onHost())).toEqual({ l: 2, t: 2, f: 0, zip: false });
    const published = (await g.getGallery(x.id))!;
    expect(published).toMatchObject({ status: 'published', url });
    expect(Date.parse(published.expiresAt!) - Date.now()).toBeGreaterThan(59 * 86_400_000);
    expect((await fx.clients.getProject(x.project.id))!.status).toBe('delivered');
    expect(await d.unlockGalleries(x.project.id)).toBe(0);

    await fx.handle.execute("UPDATE installments SET status = 'paid' WHERE id = $1", [`b-${x.project.id}`]);
    expect(await d.unlockGalleries(x.project.id)).toBe(1);
    expect(kinds(x.onHost())).toEqual({ l: 2, t: 2, f: 2, zip: true });
    expect(page()).toContain('Download all');
    expect((await g.getGallery(x.id))!.unlockPending).toBe(false);
    expect(await d.resumeUnlocks()).toBe(0);
    const lines = (await fx.clients.activityFor(x.project.id)).filter((a) => a.kind === 'gallery').map((a) => a.text);
    expect(lines).toContain("Delivered Spring gala (2 photos) as watermarked proofs until it's paid in full.");
    expect(lines).toContain('Paid in full, so Spring gala was unlocked: watermarks off, downloads on.');

    const empty = await bookedGallery(0);
    await expect(d.publishGallery(empty.id)).rejects.toThrow('Add some photos first.');
  }, 120_000);

  it('a host that is down at the payment leaves every proof gallery to retry, and the retry unlocks them all', async () => {
    const x = await bookedGallery(1, 30000);
    const secondId = await g.createGallery(x.project.id, 'Spring gala, part two');
    const second = (await g.getGallery(secondId))!;
    mkdirSync(second.sourceFolder, { recursive: true });
    writeFileSync(join(second.sourceFolder, 'p01.jpg'), jpeg);
    const ids = [x.id, secondId];
    for (const id of ids) await d.publishGallery(id);
    await fx.handle.execute("UPDATE installments SET status = 'paid' WHERE id = $1", [`b-${x.project.id}`]);

    const { saveSettings } = await import('../store/settings');
    // Nothing listens on port 1: every connection is refused, as with a host that is down.
    await saveSettings({ sftpPort: 1 });
    await expect(d.unlockGalleries(x.project.id)).rejects.toThrow();
    for (const id of ids) expect((await g.getGallery(id))!.unlockPending, id).toBe(true);

    await saveSettings({ sftpPort: servers.hosting.sshPort });
    expect(await d.resumeUnlocks()).toBe(2);
    for (const id of ids) {
      const gallery = (await g.getGallery(id))!;
      expect(gallery.unlockPending, id).toBe(false);
      expect(gallery.variant, id).toMatch(/^clean:/);
    }
    expect(await d.resumeUnlocks()).toBe(0);
  }, 120_000);

  it('pages are published again from the records: the note and the due amount change, drafts stay off the host', async () => {
    const x = await bookedGallery(1, 30000);
    await d.publishGallery(x.id);
    const page = () => readFileSync(join(x.remote, 'index.html'), 'utf8');
    const photosBefore = x.onHost().filter((n) => n !== 'index.html');

    await g.updateGallery(x.id, { message: 'The edited picks from the night.' });
    await d.rewriteGalleryPage(x.id);
    expect(page()).toContain('The edited picks from the night.');
    expect(x.onHost().filter((n) => n !== 'index.html')).toEqual(photosBefore);

    // A part payment: the proofs stay, the page names the new balance.
    await fx.handle.execute('UPDATE installments SET amount_cents = 10000 WHERE id = $1', [`b-${x.project.id}`]);
    await d.refreshProofPages(x.project.id);
    expect(page()).toContain('as soon as the balance of $100 is paid.');
    // Paid in full is the unlock's work, not this one's: the page stays as it was.
    await fx.handle.execute("UPDATE installments SET status = 'paid' WHERE id = $1", [`b-${x.project.id}`]);
    await d.refreshProofPages(x.project.id);
    expect(page()).toContain('as soon as the balance of $100 is paid.');

    const draft = await bookedGallery(1);
    await d.rewriteGalleryPage(draft.id);
    expect(existsSync(draft.remote)).toBe(false);
  }, 120_000);
});
