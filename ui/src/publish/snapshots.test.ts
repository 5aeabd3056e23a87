import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULTS, type Settings } from '../store/settings';
import type { Lead } from '../leads/types';
import { AUDIT, BASE, BASE_URL, READY, snapshotFixture, type SnapshotFixture } from './testing/snapshotFixture';
import { snapshotHtml } from './snapshots';
import { TRACKER_VERSION } from './tracker';

let f: SnapshotFixture | null = null;
afterEach(() => {
  f?.fx.dispose();
  f = null;
  vi.restoreAllMocks();
});

const settings = (patch: Partial<Settings> = {}) => ({ ...DEFAULTS, ...READY, ...patch }) as Settings;
const lead = (over: Partial<Lead> = {}) =>
  ({ id: 'l1', name: 'Café <Nord>', snapshotSlug: 'slug0000000000000001', snapshotUrl: '', status: 'sent', pitchGallery: '', event: null, audit: AUDIT, tags: [], ...over }) as Lead;

describe('snapshotHtml', () => {
  it('shows the findings worst first with their labels and pills, escaping every text', () => {
    const html = snapshotHtml(lead(), settings());
    expect(html).toContain('<title>Photo Snapshot · Café &lt;Nord&gt;</title>');
    expect(html).toContain('Prepared November 2, 2026');
    expect(html).toContain('What I noticed in your photos');
    const order = ['First impression', 'custom-check', 'Image quality'].map((label) => html.indexOf(label));
    expect(order.every((at, i) => at > 0 && (i === 0 || at > order[i - 1]))).toBe(true);
    expect(html).not.toContain('Fine.');
    expect(html).toContain('<span class="pill high">Priority</span>');
    expect(html).toContain('The first photo is a &lt;stock&gt; skyline.');
    expect(html).toContain('dark &amp; the menu');
    expect(html).not.toContain('<stock>');
    expect(html).toContain("One photo fix you can make this week");
    expect(html).toContain('This page is private to Café &lt;Nord&gt; and hidden from search engines.');
    expect(html).toContain('<meta name="robots" content="noindex, nofollow">');
    expect(html).not.toContain('t.php');
  });

  it.each([
    ['no call address', '', 'Plan a shoot with me', 'href="brief/"', "A ten-minute brief. I'll read every answer."],
    ['a call address', 'https://example.com/book/call?l=x', 'Book a quick call', 'href="https://example.com/book/call?l=x"', 'Rather write it down?'],
  ])('with %s the button reads right', (_, call, button, href, line) => {
    const html = snapshotHtml(lead(), settings(), {}, false, call);
    expect(html).toContain(`${href}>${button}</a>`);
    expect(html).toContain(line);
  });

  it('links the own questionnaire with lead before business', () => {
    const html = snapshotHtml(lead(), settings({ ostrelUrl: 'https://forms.test/q?x=1' }));
    expect(html).toContain('href="https://forms.test/q?x=1&amp;lead=slug0000000000000001&amp;business=Caf%C3%A9%20%3CNord%3E"');
  });

  it('an event with only clean findings has no findings heading and no earlier-editions clause', () => {
    const clean = { ...AUDIT, findings: [{ check: 'hero', severity: 'none', observation: 'ok' }] };
    const event = { start: '2027-03-06', end: null, type: 'fair', venue: 'The Hall', organizer: '', url: '', source: '', pastPhotosUrl: null, recurring: false };
    const html = snapshotHtml(lead({ audit: clean, event }), settings());
    expect(html).toContain('Saturday, March 6, 2027 · The Hall. A plan for photographing it.');
    expect(html).not.toContain('earlier editions');
    expect(html).toContain('Photo coverage plan');
    expect(html).toContain("The coverage I'd plan");
  });

  it('carries the tracker script with the slug as script data when asked', () => {
    const html = snapshotHtml(lead({ snapshotSlug: 'ab</script>' }), settings(), {}, true);
    expect(html).toContain('../_tolvandreksa/t.php?s=ab%3C%2Fscript%3E');
    expect(html.match(/<\/script>/g)).toHaveLength(1);
  });
});

describe('publishSnapshot', () => {
  it('gives a lead without a slug a new one and both files; a second publish reuses it', async () => {
    f = await snapshotFixture();
    const { snapshots, leads } = f.modules;
    const id = await f.addLead({ name: 'Nord', audit: JSON.stringify(AUDIT) });
    const url = await snapshots.publishSnapshot((await leads.getLead(id))!);
    const again = (await leads.getLead(id))!;
    expect(again.snapshotSlug).toMatch(/^[a-km-z2-9]{20}$/);
    expect(url).toBe(`${BASE_URL}/${again.snapshotSlug}/`);
    expect(again.snapshotUrl).toBe(url);
    expect(f.text(`${again.snapshotSlug}/index.html`)).toContain('t.php?s=' + again.snapshotSlug);
    expect(f.text(`${again.snapshotSlug}/brief/index.html`)).toContain('A shoot brief for Nord');
    // The tracker files went up once, beside the pages.
    expect(f.text('_tolvandreksa/t.php')).toContain('image/gif');
    expect(await f.setting('trackerVersion')).toBe(TRACKER_VERSION);
    expect(await snapshots.publishSnapshot(again)).toBe(url);
    const publishes = f.host.calls.filter((c) => c.cmd === 'sftp_publish');
    expect(publishes).toHaveLength(3);
    expect(publishes.every((c) => c.config.basePath === BASE)).toBe(true);
  });

  it('publishes only the page when the user has a questionnaire of their own', async () => {
    f = await snapshotFixture({ settings: { ostrelUrl: 'https://forms.test/q' } });
    const id = await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'slugA' });
    await f.modules.snapshots.publishSnapshot((await f.modules.leads.getLead(id))!);
    const last = f.host.calls.filter((c) => c.cmd === 'sftp_publish').at(-1)!;
    expect((last.args.files as { path: string }[]).map((x) => x.path)).toEqual(['slugA/index.html']);
  });

  it.each([
    ['hosting not ready', { sftpHost: '' }, JSON.stringify(AUDIT), 'Set up hosting in Settings → Hosting before sending.'],
    ['no audit', {}, null, 'Audit the lead first.'],
  ])('refuses with %s and touches nothing', async (_, patch, audit, sentence) => {
    f = await snapshotFixture({ settings: patch });
    const id = await f.addLead({ audit });
    await expect(f.modules.snapshots.publishSnapshot((await f.modules.leads.getLead(id))!)).rejects.toThrow(sentence);
    expect(f.host.calls).toEqual([]);
  });

  it('a hosting failure keeps the earlier slug and address, and a failed tracker upload does not stop the page', async () => {
    f = await snapshotFixture();
    const id = await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'keep', snapshot_url: 'https://old.test/keep/' });
    f.host.failNext('sftp_publish', 'Logged in, but the folder is full', 2);
    await expect(f.modules.snapshots.publishSnapshot((await f.modules.leads.getLead(id))!)).rejects.toThrow('the folder is full');
    const after = (await f.modules.leads.getLead(id))!;
    expect([after.snapshotSlug, after.snapshotUrl]).toEqual(['keep', 'https://old.test/keep/']);
    expect(await f.setting('trackerVersion')).toBeUndefined();
  });

  // A brief posts to the inbox beside it: without the inbox up and checked, its answers would go nowhere.
  it('publishes the page without its brief when the tracker files could not go up', async () => {
    f = await snapshotFixture();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const id = await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'slugT' });
    f.host.failNext('sftp_publish', 'Logged in, but the folder is full');
    await f.modules.snapshots.publishSnapshot((await f.modules.leads.getLead(id))!);
    expect(f.text('slugT/index.html')).toContain('t.php?s=slugT');
    expect(f.text('slugT/brief/index.html')).toBeUndefined();
    expect(String(warn.mock.calls[0])).toContain('the folder is full');
    // The next publish brings the files, checks the inbox and the brief goes up.
    await f.modules.snapshots.publishSnapshot((await f.modules.leads.getLead(id))!);
    expect(f.text('slugT/brief/index.html')).toContain('A shoot brief for');
  });
});

describe('removeSnapshots', () => {
  it('answers 0 without connecting for an empty list or without hosting, else the host count', async () => {
    f = await snapshotFixture();
    const { snapshots } = f.modules;
    expect(await snapshots.removeSnapshots([])).toBe(0);
    expect(f.host.calls).toEqual([]);
    f.host.files.set(`${BASE}/s1/index.html`, Buffer.from('x'));
    f.host.files.set(`${BASE}/s1/brief/index.html`, Buffer.from('x'));
    expect(await snapshots.removeSnapshots(['s1', 's2'])).toBe(1);
    expect(f.host.files.size).toBe(0);
    f.host.failNext('sftp_delete', 'Couldn’t reach host.test');
    await expect(snapshots.removeSnapshots(['s3'])).rejects.toThrow('Couldn’t reach host.test');
  });

  it('is what the lead store calls', async () => {
    f = await snapshotFixture({ settings: { sftpHost: '' } });
    await import('./index'); // publishing hands the lead store its remover when it loads
    const later = await import('../leads/later');
    expect(await later.removeSnapshots(['s1'])).toBe(0);
    expect(f.host.calls).toEqual([]);
  });
});

describe('the one-time refreshers', () => {
  it('republishes live pages once with a fresh audit and drops the old screenshots', async () => {
    f = await snapshotFixture();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const old = { ...AUDIT, auditedAt: '2026-01-01T00:00:00Z' };
    await f.addLead({ audit: JSON.stringify(old), snapshot_slug: 'a1', snapshot_url: `${BASE_URL}/a1/` });
    await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'b2', snapshot_url: `${BASE_URL}/b2/` });
    await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'c3' }); // never sent
    const { snapshots } = f.modules;
    expect(await snapshots.refreshSnapshotsOnce()).toBe(2);
    expect(warn).not.toHaveBeenCalledWith(expect.stringContaining('Could not audit'), expect.anything());
    const removed = f.host.calls.find((c) => c.cmd === 'sftp_remove_files')!;
    expect(removed.args.files).toEqual(['a1/desktop.jpg', 'a1/mobile.jpg', 'b2/desktop.jpg', 'b2/mobile.jpg']);
    expect(await f.setting('snapshotsPhotoOnly2')).toBe(1);
    const calls = f.host.calls.length;
    expect(await snapshots.refreshSnapshotsOnce()).toBe(0);
    expect(f.host.calls.length).toBe(calls);
  });

  it('the call button refresh waits, without its marker, until a call type can be booked', async () => {
    f = await snapshotFixture();
    await import('../schedule'); // scheduling says whether a call can be booked
    await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'a1', snapshot_url: `${BASE_URL}/a1/` });
    expect(await f.modules.snapshots.refreshSnapshotCtaOnce()).toBe(0);
    expect(await f.setting('snapshotsCallCta2')).toBeUndefined();
    expect(f.host.calls).toEqual([]);
  });

  it('the gallery button refresh republishes only pages with a pitch gallery', async () => {
    f = await snapshotFixture();
    await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'a1', snapshot_url: `${BASE_URL}/a1/`, pitch_gallery: 'https://ann.test/weddings' });
    await f.addLead({ audit: JSON.stringify(AUDIT), snapshot_slug: 'b2', snapshot_url: `${BASE_URL}/b2/` });
    expect(await f.modules.snapshots.refreshGalleryButtonOnce()).toBe(1);
    expect(f.text('a1/index.html')).toContain('href="https://ann.test/weddings" target="_blank" rel="noopener">See more of my');
    expect(f.text('b2/index.html')).toBeUndefined();
    expect(await f.modules.snapshots.refreshGalleryButtonOnce()).toBe(0);
  });
});
