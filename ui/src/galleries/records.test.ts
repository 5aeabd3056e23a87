// Gallery rows and folders on the real SQLite, with make_dir and list_images run by the native command runner.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createRunnerBridge, type RunnerBridge } from '../testing';
import { clientsFixture, type ClientsFixture } from '../clients/testing/fixture';

const corpus = resolve(import.meta.dirname, '../../../tests/galleries/image_corpus');

let fx: ClientsFixture;
let bridge: RunnerBridge;
let home: string;
let picked: string | null;
let g: typeof import('./index');

beforeEach(async () => {
  fx = await clientsFixture();
  home = mkdtempSync(join(tmpdir(), 'tolv-home-'));
  bridge = createRunnerBridge({ commands: ['make_dir', 'list_images'], fallback: fx.fake.bridge, env: { HOME: home } });
  picked = null;
  const ipc = await import('../shell/ipc');
  ipc.setIpcBridge({
    invoke: (cmd, args) => (cmd === 'pick_folder' ? Promise.resolve(picked) : bridge.invoke(cmd, args)),
    listen: (e, h) => bridge.listen(e, h),
  });
  g = await import('./index');
});
afterEach(() => {
  bridge.dispose();
  fx.fake.dispose();
  rmSync(home, { recursive: true, force: true });
});

async function project(status: string, client = 'Ada Lind', title = 'Spring gala') {
  const c = await fx.clients.createClient({ name: client, email: 'ada@example.com' });
  return fx.clients.createProject({ clientId: c.id, title, status });
}

const photoRows = async (galleryId: string) =>
  (await g.galleryPhotos(galleryId)).map((p) => ({ name: p.fileName, sort: p.sort, uploaded: p.uploaded, sig: p.srcSig }));

function fill(folder: string, names: string[]) {
  mkdirSync(folder, { recursive: true });
  for (const n of names) copyFileSync(join(corpus, n.endsWith('.png') ? 's.png' : 's.jpg'), join(folder, n));
}

describe('folder names', () => {
  it.each([
    ['A/B: C*', 'A-B- C-'],
    ['Summer Party.', 'Summer Party'],
    ['  ..a   \t b..  ', 'a b'],
    ['x<>|"?y', 'x-y'],
    ['...', 'Untitled'],
    ['', 'Untitled'],
    ['n'.repeat(90), 'n'.repeat(80)],
  ])('%j becomes %j', (name, safe) => {
    expect(g.safeFolderName(name)).toBe(safe);
  });

  it('a booked project gets client/project folders; a like-titled gallery uses it, another a sub-folder', async () => {
    const root = join(home, 'Shots');
    const { saveSettings } = await import('../store/settings');
    await saveSettings({ galleriesFolder: root + '/' });
    const p = await project('booked', 'A/B: C*', 'Summer Party.');
    const first = await g.createGallery(p.id, 'Summer Party');
    const second = await g.createGallery(p.id, 'Prints');
    const main = join(root, 'A-B- C-', 'Summer Party');
    expect((await g.getGallery(first))!.sourceFolder).toBe(main);
    expect((await g.getGallery(second))!.sourceFolder).toBe(join(main, 'Prints'));
    expect(existsSync(join(main, 'Prints'))).toBe(true);
    const made = await g.getGallery(first);
    expect(made).toMatchObject({ status: 'draft', downloads: 'full', lock: 'auto', message: '', expiresAt: null, publishedAt: null });
    expect(made!.slug).toHaveLength(16);
  });

  it('an unbooked project gets its folders on booking, logged with the home folder as "~"', async () => {
    const p = await project('inquiry');
    const id = await g.createGallery(p.id, 'Spring gala');
    const folder = join(home, 'Pictures/TOLVANDREKSA/Ada Lind/Spring gala');
    expect(existsSync(folder)).toBe(false);
    expect(await g.syncGalleryFolder(id)).toEqual({ added: 0, removed: 0, updated: 0 });
    expect(existsSync(folder)).toBe(false);

    await fx.clients.updateProject(p.id, { status: 'booked' });
    expect((await g.getGallery(id))!.sourceFolder).toBe(folder);
    const lines = (await fx.clients.activityFor(p.id)).filter((a) => a.kind === 'gallery').map((a) => a.text);
    expect(lines).toEqual(['Booked, so the photo folder was made: ~/Pictures/TOLVANDREKSA/Ada Lind/Spring gala']);
  });

  it('a galleries folder that is not a full path answers make_dir\'s sentence', async () => {
    const { saveSettings } = await import('../store/settings');
    await saveSettings({ galleriesFolder: 'relative/place' });
    const p = await project('booked');
    await expect(g.projectFolder(p.id)).rejects.toThrow("That folder path isn't complete.");
    // The gallery is still made; it gets its folder later.
    const id = await g.createGallery(p.id, 'Spring gala');
    expect((await g.getGallery(id))!.sourceFolder).toBe('');
  });
});

describe('syncGalleryFolder', () => {
  async function booked() {
    const p = await project('booked');
    const id = await g.createGallery(p.id, 'Spring gala');
    return { id, folder: (await g.getGallery(id))!.sourceFolder };
  }

  it('adds in name order, marks re-edited uploads, signs old rows quietly, removes missing files', async () => {
    const { id, folder } = await booked();
    fill(folder, ['b.jpg', 'a.jpg', 'c.png']);
    expect(await g.syncGalleryFolder(id)).toEqual({ added: 3, removed: 0, updated: 0 });
    expect((await photoRows(id)).map((r) => [r.name, r.sort])).toEqual([['a.jpg', 1], ['b.jpg', 2], ['c.png', 3]]);

    // a and b went up; b was signed before signatures existed.
    await fx.handle.execute("UPDATE gallery_photos SET uploaded = 1 WHERE file_name IN ('a.jpg', 'b.jpg')");
    await fx.handle.execute("UPDATE gallery_photos SET src_sig = '' WHERE file_name = 'b.jpg'");
    writeFileSync(join(folder, 'a.jpg'), Buffer.concat([Buffer.from('x'), Buffer.alloc(5000)]));
    utimesSync(join(folder, 'a.jpg'), new Date(), new Date(Date.now() + 60_000));
    rmSync(join(folder, 'c.png'));
    fill(folder, ['d.jpg']);
    expect(await g.syncGalleryFolder(id)).toEqual({ added: 1, removed: 1, updated: 1 });
    const rows = await photoRows(id);
    expect(rows.map((r) => [r.name, r.sort, r.uploaded])).toEqual([['a.jpg', 1, false], ['b.jpg', 2, true], ['d.jpg', 4, false]]);
    expect(rows.every((r) => /^\d+:\d+$/.test(r.sig))).toBe(true);
    expect(await g.syncGalleryFolder(id)).toEqual({ added: 0, removed: 0, updated: 0 });
  });

  it('keeps rows of other folders, compares the folder as text, and a listing failure changes nothing', async () => {
    const { id } = await booked();
    const folder = join(home, '100%_done');
    fill(folder, ['a.jpg']);
    await g.updateGallery(id, { sourceFolder: folder });
    await fx.put('gallery_photos', { id: 'other', gallery_id: id, file_name: 'o.jpg', local_path: join(home, '100%Xdone', 'o.jpg'), sort: 7 });
    expect(await g.syncGalleryFolder(id)).toEqual({ added: 1, removed: 0, updated: 0 });
    expect((await photoRows(id)).map((r) => [r.name, r.sort])).toEqual([['o.jpg', 7], ['a.jpg', 8]]);

    rmSync(folder, { recursive: true });
    expect(await g.syncGalleryFolder(id)).toEqual({ added: 0, removed: 0, updated: 0 });
    expect(await photoRows(id)).toHaveLength(2);
  });

  it('overlapping runs insert each file once, in one statement', async () => {
    const { id, folder } = await booked();
    fill(folder, ['a.jpg', 'b.jpg', 'c.jpg']);
    const before = fx.queries().length;
    const [x, y] = await Promise.all([g.syncGalleryFolder(id), g.syncGalleryFolder(id)]);
    expect(x).toEqual(y);
    expect(await photoRows(id)).toHaveLength(3);
    expect(fx.queries().slice(before).filter((q) => q.startsWith('INSERT INTO gallery_photos'))).toHaveLength(1);
  });

  it('addFolder takes the picked folder; cancelling adds nothing; old photos stay', async () => {
    const { id, folder } = await booked();
    fill(folder, ['a.jpg']);
    await g.syncGalleryFolder(id);
    expect(await g.addFolder(id)).toBe(0);
    const other = join(home, 'Finished');
    fill(other, ['z.jpg', 'y.jpg']);
    picked = other + '/';
    expect(await g.addFolder(id)).toBe(2);
    expect((await g.getGallery(id))!.sourceFolder).toBe(other);
    expect((await photoRows(id)).map((r) => r.name)).toEqual(['a.jpg', 'y.jpg', 'z.jpg']);
  });
});

describe('movePhoto and the list', () => {
  it('swaps neighbours and renumbers; out-of-range steps and unknown photos change nothing', async () => {
    const p = await project('booked');
    const id = await g.createGallery(p.id, 'Spring gala');
    fill((await g.getGallery(id))!.sourceFolder, ['a.jpg', 'b.jpg', 'c.jpg']);
    await g.syncGalleryFolder(id);
    const [a, , c] = await g.galleryPhotos(id);
    await g.movePhoto(id, a.id, -1);
    await g.movePhoto(id, c.id, 1);
    await g.movePhoto(id, 'nope', 1);
    expect((await photoRows(id)).map((r) => r.name)).toEqual(['a.jpg', 'b.jpg', 'c.jpg']);
    await g.movePhoto(id, c.id, -1);
    expect((await photoRows(id)).map((r) => [r.name, r.sort])).toEqual([['a.jpg', 1], ['c.jpg', 2], ['b.jpg', 3]]);
    await g.removePhoto(a.id);
    expect((await photoRows(id)).map((r) => r.name)).toEqual(['c.jpg', 'b.jpg']);

    const [line] = await g.listGalleries();
    expect(line).toMatchObject({ id, projectTitle: 'Spring gala', clientName: 'Ada Lind', photoCount: 2 });
  });
});
