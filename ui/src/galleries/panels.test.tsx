// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';

let m: Mounted | null = null;
afterEach(() => {
  vi.useRealTimers();
  m?.dispose();
  m = null;
});

type Spec = { kind: string; text: string; logo: string; opacity: number; spacing: number; layout: string };
type Answer = (args: { spec: Spec; src: string | null }) => string | Promise<string>;

/** The panel on a fresh store; `preview` answers `watermark_preview`. */
async function panel(preview: Answer, commands: Record<string, (a: Record<string, unknown>) => unknown> = {}, seed?: (m: Mounted) => Promise<unknown>) {
  m = await mountShell({
    commands: { watermark_preview: (a) => preview(a as { spec: Spec; src: string | null }), ...commands },
  });
  await m.settings.saveSettings({ businessName: 'Studio K' });
  if (seed) await seed(m);
  const { GalleriesPanel } = await import('./panels');
  await m.show(<GalleriesPanel />);
  await m.waitFor(() => !!m!.root.querySelector('.galleries-panel'), 'the panel');
  return m;
}

const previews = () => m!.callsOf('watermark_preview') as { spec: Spec; src: string | null }[];
const image = () => m!.root.querySelector<HTMLImageElement>('img[alt="Watermark preview"]')?.getAttribute('src') ?? null;
const labelled = (start: string) =>
  [...m!.root.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(start));
const control = (start: string) => labelled(start)?.querySelector('input, select') as HTMLInputElement | HTMLSelectElement | undefined;
async function edit(start: string, value: string) {
  const el = control(start);
  if (!el) throw new Error(`no field "${start}"`);
  await m!.act(() => {
    el.value = value;
    el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  });
}
const wait = (ms: number) => m!.act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const stored = async (key: string) => {
  const { db } = await import('../store/db');
  const rows = await (await db()).select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [key]);
  return rows[0] ? JSON.parse(rows[0].value) : undefined;
};

describe('the watermark preview', () => {
  it('waits for a pause in editing, then asks once with the newest mark', async () => {
    await panel(({ spec }) => `data:${spec.opacity}`);
    await m!.waitFor(() => image() === 'data:0.3', 'the first preview');
    expect(previews()).toHaveLength(1);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await edit('Strength', '0.4');
    await wait(300);
    await edit('Strength', '0.5');
    await wait(300);
    expect(previews()).toHaveLength(1);
    expect(image()).toBe('data:0.3');
    await wait(60);
    expect(previews().map((c) => c.spec.opacity)).toEqual([0.3, 0.5]);
    expect(image()).toBe('data:0.5');
  });

  it('an answer that comes after a newer edit is dropped', async () => {
    const pending: ((v: string) => void)[] = [];
    await panel(({ spec }) => (spec.opacity === 0.3 ? 'data:first' : new Promise<string>((r) => pending.push(r))));
    await m!.waitFor(() => image() === 'data:first', 'the first preview');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await edit('Strength', '0.4');
    await wait(400);
    await edit('Strength', '0.6');
    await wait(400);
    expect(pending).toHaveLength(2);
    await m!.act(() => pending[1]('data:newest'));
    await m!.act(() => pending[0]('data:stale'));
    await wait(0);
    expect(image()).toBe('data:newest');
  });

  it.each([
    {
      name: 'no gallery photos yet: the sample picture',
      photo: null,
      answer: ({ src }: { src: string | null }) => `data:${src ?? 'sample'}`,
      calls: [null],
      shows: 'data:sample',
    },
    {
      name: 'the newest photo is readable: the mark on it',
      photo: '/photos/b.jpg',
      answer: ({ src }: { src: string | null }) => `data:${src ?? 'sample'}`,
      calls: ['/photos/b.jpg'],
      shows: 'data:/photos/b.jpg',
    },
    {
      name: 'the newest photo is gone from disk: the sample picture, without an error',
      photo: '/photos/b.jpg',
      answer: ({ src }: { src: string | null }) => {
        if (src) throw new Error(`Couldn't open ${src}: No such file`);
        return 'data:sample';
      },
      calls: ['/photos/b.jpg', null],
      shows: 'data:sample',
    },
  ])('$name', async ({ photo, answer, calls, shows }) => {
    await panel(answer, {}, async () => {
      if (!photo) return;
      const { db } = await import('../store/db');
      const h = await db();
      await h.execute("INSERT INTO gallery_photos (id, gallery_id, file_name, local_path) VALUES ('a', 'g', 'a.jpg', '/photos/a.jpg')", []);
      await h.execute("INSERT INTO gallery_photos (id, gallery_id, file_name, local_path) VALUES ('b', 'g', 'b.jpg', $1)", [photo]);
    });
    await m!.waitFor(() => image() === shows, 'the preview');
    expect(previews().map((c) => c.src)).toEqual(calls);
    expect(m!.root.querySelector('.notice.error')).toBeNull();
  });

  it('when the sample fails too, the error shows and every edit stays', async () => {
    await panel(() => {
      throw new Error('The mark could not be drawn.');
    });
    await edit('Strength', '0.55');
    await m!.waitFor(() => !!m!.root.querySelector('.notice.error'), 'the error notice');
    expect(m!.root.querySelector('.notice.error')!.textContent).toBe('The mark could not be drawn.');
    expect(labelled('Strength')!.textContent).toContain('Strength: 55%');
    expect(buttonNamed(m!.root, 'Save')!.disabled).toBe(false);
  });
});

describe('the watermark fields', () => {
  it('labels, the centre layout hiding spacing, and saving the whole mark', async () => {
    await panel(() => 'data:x');
    await edit('Strength', '0.35');
    await edit('Spacing', '1');
    expect(labelled('Strength')!.textContent).toContain('Strength: 35%');
    expect(labelled('Spacing')!.textContent).toContain('Spacing: 1.0×');
    expect(labelled('Angle')!.textContent).toContain('Angle: 30°');
    await edit('Spacing', '1.7');
    await edit('Placement', 'center');
    expect(labelled('Spacing')).toBeUndefined();
    await m!.click(buttonNamed(m!.root, 'Level'));
    expect(labelled('Angle')!.textContent).toContain('Angle: 0°');
    expect((control('Text') as HTMLInputElement).placeholder).toBe('PROOF · STUDIO K');
    await edit('Placement', 'tile');
    expect(labelled('Spacing')!.textContent).toContain('Spacing: 1.7×');
    expect(await stored('watermark')).toBeUndefined();
    await m!.click(buttonNamed(m!.root, 'Save'));
    expect(await stored('watermark')).toEqual({ kind: 'text', text: '', logo: '', white: true, opacity: 0.35, layout: 'tile', angle: 0, spacing: 1.7 });
  });

  it('"My logo" without a logo previews the text; a chosen logo is used; an unreadable one keeps the last', async () => {
    let pick: () => string | null = () => '/config/watermark-logo-1.png';
    await panel(({ spec }) => `data:${spec.kind}`, { pick_watermark_logo: () => pick() });
    await edit('Mark with', 'logo');
    expect(m!.text()).toContain('No logo yet, so proofs use the text mark');
    await m!.waitFor(() => previews().length > 0 && image() === 'data:text', 'the text preview');
    expect(previews().at(-1)!.spec.kind).toBe('text');
    await m!.click(labelled('Logo')!.querySelector('button'));
    await m!.waitFor(() => m!.text().includes('Logo chosen'), 'the logo');
    await m!.waitFor(() => image() === 'data:logo', 'the logo preview');
    expect(previews().at(-1)!.spec.logo).toBe('/config/watermark-logo-1.png');
    pick = () => {
      throw new Error("Couldn't read that file as an image: not a PNG or JPEG file");
    };
    await m!.click(buttonNamed(m!.root, 'Change…'));
    await m!.waitFor(() => !!m!.root.querySelector('.toast.error'), 'the error toast');
    expect(m!.root.querySelector('.toast.error')!.textContent).toBe("Couldn't read that file as an image: not a PNG or JPEG file");
    expect(m!.text()).toContain('Logo chosen');
    await m!.click(buttonNamed(m!.root, 'Save'));
    expect(await stored('watermark')).toMatchObject({ kind: 'logo', logo: '/config/watermark-logo-1.png' });
  });
});

describe('the galleries fields', () => {
  it('a folder that is not a full path answers the sentence and stores nothing; a full one is shown', async () => {
    const made: string[] = [];
    await panel(() => 'data:x', {
      make_dir: ({ path }) => {
        if (!String(path).startsWith('/') && !String(path).startsWith('~')) throw new Error("That folder path isn't complete.");
        made.push(String(path));
        return String(path).replace(/^~/, '/home/ann');
      },
      'plugin:opener|reveal_item_in_dir': () => null,
      pick_folder: () => '/media/photos/Clients/',
    });
    expect(m!.text()).toContain('~/Pictures/TOLVANDREKSA/Jamie Rivera/Rivera Wedding/');
    await m!.click(buttonNamed(m!.root, 'Show in folder'));
    await m!.waitFor(() => m!.callsOf('plugin:opener|reveal_item_in_dir').length === 1, 'the default folder shown');
    expect(m!.callsOf('plugin:opener|reveal_item_in_dir')[0]).toEqual({ path: '/home/ann/Pictures/TOLVANDREKSA' });

    await edit('Galleries folder', 'Pictures');
    await m!.click(buttonNamed(m!.root, 'Show in folder'));
    await m!.waitFor(() => !!m!.root.querySelector('.toast.error'), 'the error toast');
    expect(m!.root.querySelector('.toast.error')!.textContent).toBe("That folder path isn't complete.");
    expect(await stored('galleriesFolder')).toBeUndefined();

    await m!.click(buttonNamed(m!.root, 'Choose…'));
    await m!.waitFor(() => (control('Galleries folder') as HTMLInputElement).value === '/media/photos/Clients', 'the chosen folder');
    expect(m!.text()).toContain('/media/photos/Clients/Jamie Rivera/Rivera Wedding/');
    await edit('Review link', '  https://g.page/r/studio-k/review ');
    await m!.click(buttonNamed(m!.root, 'Save'));
    expect(await stored('galleriesFolder')).toBe('/media/photos/Clients');
    expect(await stored('reviewUrl')).toBe('https://g.page/r/studio-k/review');
  });

  it.each([
    [30, '30'],
    [90, '90'],
    [45, '60'],
    ['soon', '60'],
  ])('stored keep days %j show as %s', async (days, shown) => {
    await panel(() => 'data:x', {}, (mm) => mm.settings.saveSettings({ galleryKeepDays: days as number }));
    expect(control('Keep delivered galleries online for')!.value).toBe(shown);
    const { keepDays } = await import('./delivery');
    expect(keepDays({ galleryKeepDays: days as number })).toBe(Number(shown));
  });
});
