// @vitest-environment happy-dom
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
let home: string;
beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'tolv-pages-'));
});
afterEach(() => {
  m?.dispose();
  m = null;
  rmSync(home, { recursive: true, force: true });
});

// The folder commands on a throwaway home folder.
const commands = {
  make_dir: ({ path }: Record<string, unknown>) => {
    const p = String(path).replace(/^~\//, home + '/').replace(/\/$/, '');
    mkdirSync(p, { recursive: true });
    return p;
  },
  list_images: ({ dir }: Record<string, unknown>) =>
    readdirSync(String(dir))
      .filter((n) => /\.jpe?g$/i.test(n))
      .sort()
      .map((name) => ({ name, path: `${dir}/${name}`, bytes: statSync(join(String(dir), name)).size, modified: 1 })),
};

const field = (label: string) =>
  [...m!.root.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(label))?.querySelector('input, select, textarea');
const change = async (el: Element | null | undefined, value: string, event = 'input') => {
  const input = el as HTMLInputElement;
  await m!.act(() => {
    input.value = value;
    input.dispatchEvent(new Event(event, { bubbles: true }));
  });
};

async function seeded(status: string) {
  const clients = await import('../clients/index');
  const g = await import('./index');
  const c = await clients.createClient({ name: 'Ada Lind', email: 'a@example.com' });
  const p = await clients.createProject({ clientId: c.id, title: 'Spring gala', status });
  const id = await g.createGallery(p.id, 'Spring gala');
  return { g, id, projectId: p.id };
}

describe('the Galleries list', () => {
  it('says how to start, then lists galleries and opens one', async () => {
    m = await mountShell({ commands });
    const { GalleriesPage } = await import('./pages');
    const go = vi.fn();
    await m.show(<GalleriesPage go={go} />);
    await m.waitFor(() => m!.text().includes('No galleries yet. Open a project and choose New gallery.'), 'the empty text');
    m.dispose();
    m = await mountShell({ commands });
    const { id } = await seeded('inquiry');
    const again = await import('./pages');
    await m.show(<again.GalleriesPage go={go} />);
    await m.waitFor(() => m!.text().includes('Ada Lind'), 'the row');
    await m.click(m.root.querySelector('tbody tr'));
    expect(go).toHaveBeenCalledWith({ page: 'gallery', id });
  });
});

describe('the Galleries list whose read fails', () => {
  it('says so with a retry, never "No galleries yet"; the retry lists them', async () => {
    let failing = true;
    m = await mountShell({
      commands,
      wrap: (b) => ({
        ...b,
        invoke: (cmd, args) => (failing && cmd === 'plugin:sql|select' && JSON.stringify(args).includes('FROM galleries') ? Promise.reject('database is locked') : b.invoke(cmd, args)),
      }),
    });
    failing = false;
    await seeded('inquiry');
    failing = true;
    const { GalleriesPage } = await import('./pages');
    await m.show(<GalleriesPage go={vi.fn()} />);
    await m.waitFor(() => !!m!.root.querySelector('.read-failed'), 'the failed read');
    expect(m.root.querySelector('.read-failed')!.textContent).toContain("Couldn't read the galleries: database is locked");
    expect(m.text()).not.toContain('No galleries yet');
    failing = false;
    await m.click(buttonNamed(m.root.querySelector('.read-failed')!, 'Try again'));
    await m.waitFor(() => m!.text().includes('Ada Lind'), 'the row after the retry');
  });
});

describe('the gallery page', () => {
  it('an unbooked gallery offers to make its folder and cannot be delivered without photos', async () => {
    m = await mountShell({ commands });
    const { id } = await seeded('inquiry');
    const { GalleryPage } = await import('./pages');
    await m.show(<GalleryPage id={id} />);
    await m.waitFor(() => m!.text().includes("This project isn't booked yet, so it has no folder."), 'the not-booked text');
    expect(m.text()).toContain('Galleries publish to your web host. Fill in Settings → Hosting first.');
    expect(buttonNamed(m.root, 'Upload and deliver')!.disabled).toBe(true);
    await m.click(buttonNamed(m.root, 'Make the folder now'));
    await m.waitFor(() => m!.text().includes('~/Pictures/TOLVANDREKSA/Ada Lind/Spring gala'), 'the folder shown from home');
    expect(m.text()).toContain('Folder made.');
  });

  it('saves the closing day at 23:59 local time, and full downloads on a published gallery re-send every photo', async () => {
    m = await mountShell({ commands });
    const { g, id } = await seeded('booked');
    const folder = (await g.getGallery(id))!.sourceFolder;
    for (const n of ['a.jpg', 'b.jpg', 'c.jpg']) (await import('node:fs')).writeFileSync(join(folder, n), 'x');
    await g.syncGalleryFolder(id);
    const h = await (await import('../store')).db();
    await h.execute("UPDATE gallery_photos SET uploaded = 1, favorites = CASE file_name WHEN 'b.jpg' THEN 0 ELSE 2 END WHERE gallery_id = $1", [id]);
    await g.updateGallery(id, { status: 'published', downloads: 'web', url: 'https://h/p/g-x/' });
    const { GalleryPage } = await import('./pages');
    await m.show(<GalleryPage id={id} />);
    await m.waitFor(() => m!.text().includes('2 hearted by the client'), 'the head line');
    expect(m.text()).toContain('Update gallery');

    // Each row's buttons say which photo they move or show: a screen reader hears them without the row.
    const rowB = [...m.root.querySelectorAll('table.photos tbody tr')].find((r) => r.children[1].textContent === 'b.jpg')!;
    expect([...rowB.querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))).toEqual(['Move b.jpg up', 'Move b.jpg down', expect.stringMatching(/^Show b\.jpg in /)]);
    await m.click(buttonNamed(m.root, 'Show favorites (2)'));
    expect([...m.root.querySelectorAll('table.photos tbody tr')].map((r) => r.children[1].textContent)).toEqual(['a.jpg', 'c.jpg']);
    expect(m.root.querySelector('[aria-label^="Move "]')).toBeNull();
    const copied = vi.spyOn(navigator.clipboard, 'writeText');
    await m.click(buttonNamed(m.root, 'Copy favorite names'));
    expect(copied).toHaveBeenCalledWith('a, c');

    await change(field('Downloads'), 'full', 'change');
    await change(field('Close the gallery on'), '2027-05-01');
    await m.click(buttonNamed(m.root, 'Save'));
    await m.waitFor(() => m!.text().includes('Saved. Update the gallery to publish the change.'), 'the toast');
    const saved = (await g.getGallery(id))!;
    expect(saved.downloads).toBe('full');
    expect(saved.expiresAt).toBe('2027-05-02T05:59:00.000Z');
    await m.waitFor(() => m!.text().includes('3 not uploaded yet'), 'every photo marked');
  });
});

describe('the Check folder toast', () => {
  it.each([
    [{ added: 2, updated: 1, removed: 0 }, true, 'Added 2 photos, 1 re-edited photo will go up again. Click Update gallery to send the changes.'],
    [{ added: 1, updated: 0, removed: 3 }, false, 'Added 1 photo, removed 3 no longer in the folder.'],
    [{ added: 0, updated: 0, removed: 0 }, true, 'No changes in the folder.'],
  ])('%j (published %s)', async (counts, published, text) => {
    const { syncText } = await import('./pages');
    expect(syncText(counts, published)).toBe(text);
  });
});

describe('the delivery lines', () => {
  it.each([
    ['resize', 2, 21, 'Making web copies: 2 of 21 photos'],
    ['upload', 7, 7, 'Uploading photos: 7 of 7 photos'],
    ['zip', 1, 1, 'Packing the Download all zip: 1 of 1 photo'],
    ['upload-zip', 0, 1, 'Uploading the Download all zip…'],
  ])('%s %i of %i', async (phase, done, total, text) => {
    const { progressText } = await import('./pages');
    expect(progressText(phase, done, total)).toBe(text);
  });

  it.each([
    ['open', 66500, 'clean:p1600', 'Open: full-size photos, downloads as set above.'],
    ['open', 66500, 'proof:abc', 'Unlocked. Update the gallery to swap the proofs for the full-size photos.'],
    ['auto', 66500, 'proof:abc', 'Locked: $665 still due on this project. It unlocks by itself, and the client is emailed, when the last payment comes in.'],
    ['auto', 0, 'proof:abc', 'Paid in full. Update the gallery to swap the proofs for the full-size photos.'],
    ['locked', 0, 'proof:abc', 'Locked.'],
  ])('unlock %s with %i cents due on %s', async (choice, due, variant, text) => {
    const { lockText } = await import('./pages');
    expect(lockText(choice, due, variant)).toBe(text);
  });
});
