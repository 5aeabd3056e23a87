// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { mountWithToasts, until, type Mounted } from '../testing/panel';
import type { PageState } from '../shell/nav';
import { CLAUDE_KEY, MESSAGES, claudeJson } from '../leads/testing/claude';

let fx: ServicesFixture | null = null;
let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  fx?.dispose();
  fx = null;
});

type Row = Record<string, string | number | null>;
const insert = (table: string, row: Row) => {
  const keys = Object.keys(row);
  return fx!.handle.execute(
    `INSERT INTO ${table} (${keys.map((k) => `"${k}"`).join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
    keys.map((k) => row[k]),
  );
};

const AUDIT = {
  stage: 'new',
  summary: 'The homepage leads with a blurry stock photo.',
  quickWin: 'Swap the hero.',
  shootIdea: 'A morning at the counter.',
  shotIdeas: ['Counter at 7am'],
  findings: [
    { check: 'hero', severity: 'high', observation: 'Blurry hero.', evidence: 'hero.jpg', confidence: 0.9, pitchable: true },
    { check: 'people', severity: 'none', observation: 'Team shown well.', evidence: '', confidence: 0.95, pitchable: false },
    { check: 'stock', severity: 'medium', observation: 'Stock pasta.', evidence: 'unsplash', confidence: 0.7, pitchable: true },
  ],
  facts: { mobileScore: 41, desktopScore: 70, platform: 'Squarespace', copyrightYear: 2019, photos: { imageCount: 6, measuredCount: 4, lowResCount: 3, maxLongSide: 900, stockSources: ['Unsplash'], cameraFileNames: 0, hasGallery: false, listingPhotoCount: 12, listingOwnerPhotoCount: 2 } },
  auditedAt: '2026-05-01T12:00:00.000Z',
};

async function mountPage(columns: Row, before: () => Promise<unknown> = async () => {}) {
  fx = await servicesFixture({ secrets: { claude_api_key: CLAUDE_KEY }, settings: { timezone: 'America/Denver', weightGap: 2 } });
  await insert('leads', { id: 'L1', name: 'Harbor Grill', email: 'hi@harbor.test', domain: 'harbor.test', website: 'https://harbor.test', contact_source: 'Web', created_at: 'x', updated_at: 'x', ...columns });
  await before();
  // The page loads these on first use; loaded here, the first test waits no longer than the rest.
  await import('../mail');
  await import('../publish');
  await import('../clients');
  const { LeadPage } = await import('./leadPage');
  const visits: PageState[] = [];
  mounted = await mountWithToasts(<LeadPage id="L1" go={(s) => visits.push(s)} />);
  const { el } = mounted;
  const text = () => el.textContent ?? '';
  const buttons = (label: string) => [...el.querySelectorAll('button')].filter((b) => b.textContent === label) as HTMLButtonElement[];
  const click = (label: string) => act(() => buttons(label)[0]!.click());
  const field = (label: string) =>
    [...el.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.startsWith(label))!.querySelector('input, textarea, select') as HTMLInputElement;
  const type = (label: string, value: string, event = 'input') =>
    act(() => {
      const f = field(label);
      f.value = value;
      f.dispatchEvent(new Event(event, { bubbles: true }));
    });
  const toast = () => [...el.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ');
  const lead = async () => (await fx!.handle.select<Row>("SELECT * FROM leads WHERE id = 'L1'"))[0];
  await until(() => text().includes('Harbor Grill') && buttons('Save').length > 0, 'the page');
  return { el, text, buttons, click, type, field, toast, lead, visits };
}

describe('Lead page', () => {
  it('shows the head, the audit and findings; a none finding cannot be ticked, a ticked one can be unticked', async () => {
    const p = await mountPage({ audit: JSON.stringify(AUDIT), distance_km: 12, score: 64, address: '4 Pier Rd' });
    expect(p.text()).toContain('4 Pier Rd · 7 mi from home');
    expect(p.el.querySelector('.score')?.textContent).toBe('64');
    expect(p.text()).toContain('Quick win: Swap the hero.');
    expect(p.text()).toContain('6 photos on the homepage · 3 of 4 measured under 1000 px (largest 900 px) · stock from Unsplash · 10+ listing photos, 2 from the owner.');
    expect(p.text()).toContain('Built on Squarespace. Mobile speed 41/100. Footer year 2019. Audited May 1, 2026.');
    expect(p.text()).toContain('Below 80% confidence, so drafts will skip it.');
    const boxes = [...p.el.querySelectorAll('.finding input[type="checkbox"]')] as HTMLInputElement[];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, false],
      [false, true],
      [true, false],
    ]);
    expect(p.text()).toContain('fine');
    await act(() => boxes[0].click());
    await until(() => !(p.el.querySelector('.finding input[type="checkbox"]') as HTMLInputElement).checked, 'the unticked finding');
    const stored = JSON.parse(String((await p.lead()).audit));
    expect(stored.findings.map((f: { pitchable: boolean }) => f.pitchable)).toEqual([false, false, true]);
  });

  // Anyone can post a brief: the lead page shows what texts it holds and passes over the rest.
  it('shows a posted brief of wrong shapes without failing', async () => {
    const data = { age: [{ toString: 1 }, '3 years', 7], team: { toString: 1 }, competitors: [[]], help: ['Menu', null], answers: [{ q: 'Q?', a: { x: 1 } }] };
    const p = await mountPage({ audit: JSON.stringify(AUDIT), snapshot_slug: 'slug1' }, () =>
      insert('ostrel_answers', { id: 'b1', lead_id: 'L1', submitted_at: '2026-05-02T10:00:00+00:00', data: JSON.stringify(data), read: null }),
    );
    await until(() => p.buttons('See their answers').length > 0, 'the brief');
    await p.click('See their answers');
    await until(() => p.text().includes('Open: 3 years, 7'), 'the answers');
    expect(p.text()).toContain('In the photos: skipped');
    expect(p.text()).toContain('Photos of: Menu');
  });

  it('shows the Snapshot preview in a frame that runs no script and has no origin', async () => {
    const p = await mountPage({ audit: JSON.stringify(AUDIT) });
    await p.click('Preview Snapshot');
    await until(() => !!p.el.querySelector('iframe')?.getAttribute('srcdoc'), 'the preview');
    const frame = p.el.querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('title')).toBe('Snapshot preview');
    expect(frame.getAttribute('srcdoc')).toContain('Harbor Grill');
  });

  it('sets "Added by hand" only when the e-mail changed, refuses a bad social link and adds a good one', async () => {
    const p = await mountPage({});
    await p.type('Notes', 'Owner is Sam.');
    await p.click('Save');
    await until(() => p.toast().includes('Saved.'), 'the first save');
    expect([(await p.lead()).notes, (await p.lead()).contact_source]).toEqual(['Owner is Sam.', 'Web']);

    await p.type('Email', ' Sam@Harbor.TEST ');
    await p.click('Save');
    await until(() => p.text().includes('Added by hand'), 'the new source');
    expect([(await p.lead()).email, (await p.lead()).contact_source]).toEqual(['sam@harbor.test', 'Added by hand']);

    const link = p.el.querySelector('input[placeholder="@handle or link"]') as HTMLInputElement;
    await act(() => {
      link.value = 'https://example.com/not-a-profile';
      link.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => p.buttons('Add')[0].click());
    await until(() => p.toast().includes("That doesn't look like a Instagram profile."), 'the refusal');
    await act(() => {
      link.value = '@harborgrill';
      link.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => p.buttons('Add')[0].click());
    await until(() => p.toast().includes('Link added.'), 'the link');
    expect(JSON.parse(String((await p.lead()).socials)).instagram).toMatch(/instagram\.com\/harborgrill/);
  });

  it("an audit that fails says why on the audit card until the next run, not \"Not audited yet\"", async () => {
    const p = await mountPage({});
    fx!.http.on('POST', MESSAGES, () => ({ status: 401, body: JSON.stringify({ type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } }) }));
    await p.click('Run audit');
    await until(() => p.text().includes("The audit didn't finish:"), `the failure on the card, with the page saying: ${p.text()}`);
    const card = [...p.el.querySelectorAll('section.card')].find((s) => s.querySelector('h2')?.textContent === 'Audit')!;
    expect(card.textContent).toContain("The audit didn't finish:");
    expect(card.textContent).not.toContain('Not audited yet.');
    await act(() => (p.el.querySelector('.toast') as HTMLElement | null)?.click());
    await until(() => !p.el.querySelector('.toast'), 'the toast to go');
    expect(card.textContent).toContain("The audit didn't finish:");
  });

  it('re-scores with the current weights and keeps custom tags after the computed ones', async () => {
    const p = await mountPage({ audit: JSON.stringify(AUDIT), tags: JSON.stringify([{ group: 'custom', value: 'Regular spot' }, { group: 'gap', value: 'Old' }]) });
    await p.click('Re-score with current weights');
    await until(() => p.text().includes('Hero'), 'the new chips');
    const tags = JSON.parse(String((await p.lead()).tags)) as { group: string; value: string }[];
    expect(tags.at(-1)).toEqual({ group: 'custom', value: 'Regular spot' });
    expect(tags.filter((t) => t.group === 'gap').map((t) => t.value)).toEqual(['Hero', 'Stock']);
    expect(Number((await p.lead()).score)).toBeGreaterThan(0);
  });

  it.each([
    ['deletes a plain lead and opens the Leads page', false],
    ['closes a lead a project refers to', true],
  ])('"Mark unsubscribed" %s', async (_name, withProject) => {
    const p = await mountPage({}, async () => {
      if (!withProject) return;
      await insert('clients', { id: 'C1', name: 'Sam', created_at: 'x', updated_at: 'x' });
      await insert('projects', { id: 'P1', client_id: 'C1', lead_id: 'L1', title: 'Harbor shoot', slug: 's', created_at: 'x', updated_at: 'x' });
    });
    await p.click('Mark unsubscribed');
    await until(() => p.toast().includes("Added to do-not-contact. They won't be contacted or added again."), 'the toast');
    const listed = await fx!.handle.select<Row>('SELECT value, reason FROM suppression ORDER BY value');
    expect(listed).toEqual([
      { value: 'harbor.test', reason: 'Unsubscribed' },
      { value: 'harborgrill', reason: 'Unsubscribed' },
      { value: 'hi@harbor.test', reason: 'Unsubscribed' },
    ]);
    if (withProject) {
      await until(() => (p.el.querySelector('select[aria-label="Status"]') as HTMLSelectElement)?.value === 'closed', 'the closed status');
      expect(p.visits).toEqual([]);
    } else {
      expect(await p.lead()).toBeUndefined();
      expect(p.visits).toEqual([{ page: 'leads' }]);
    }
  });

  it('lists a venue\'s upcoming shows from today in the Time zone setting, not the UTC date', async () => {
    // A zone whose date differs from UTC's right now: a day ahead from 10:00 UTC, a day behind before.
    const zone = new Date().getUTCHours() >= 10 ? 'Pacific/Kiritimati' : 'Pacific/Pago_Pago';
    const dayThere = (offset: number) => new Date(Date.now() + offset * 86_400_000).toLocaleDateString('en-CA', { timeZone: zone });
    const shows = [
      { leadId: 'E0', name: 'Last night', start: `${dayThere(-1)}T20:00`, url: '' },
      { leadId: 'E1', name: 'Tonight', start: `${dayThere(0)}T20:00`, url: '' },
      { leadId: 'E2', name: 'Later', start: dayThere(3), url: '' },
    ];
    const p = await mountPage({ shows: JSON.stringify(shows) }, () => fx!.store.settings.saveSettings({ timezone: zone }));
    await until(() => p.text().includes('Upcoming shows at Harbor Grill'), 'the shows');
    const names = [...p.el.querySelectorAll('tr.click td:nth-child(2)')].map((td) => td.textContent);
    expect(names).toEqual(['Tonight', 'Later']);
  });

  it('moves an event from "Change the event" and names the clash; a call is logged, read and applied', async () => {
    const event = { start: '2026-06-14T19:00', end: '2026-06-14T23:00', type: 'concert', venue: 'The Loft', organizer: 'Night Owls', url: 'https://tickets.test/e', source: 'manual', pastPhotosUrl: null, recurring: true };
    const p = await mountPage({ name: 'Harbor Grill', event: JSON.stringify(event), contact_name: 'Ann' }, async () => {
      await insert('bookings', { id: 'B1', title: 'Smith wedding', start: '2026-07-10T10:00', end: '2026-07-10T12:00', status: 'confirmed', created_at: 'x' });
    });
    expect(p.text()).toContain('Sunday, June 14, 2026 · run by Night Owls · has run before');
    await p.click('Change the event');
    await p.type('Date', '2026-07-10');
    await p.click('Save the change');
    await until(() => p.toast().includes('Moved to Friday, July 10, 7 to 11 PM, at The Loft. Heads up, that day you already have: Smith wedding at 10:00 AM.'), 'the move toast');
    expect(JSON.parse(String((await p.lead()).event))).toMatchObject({ start: '2026-07-10T19:00', end: '2026-07-10T23:00' });
    expect(p.buttons('Save the change')).toHaveLength(0);

    fx!.http.on('POST', MESSAGES, claudeJson({ summary: 'Ann confirmed; Bo runs the door.', next_step: 'Send the price.', event_change: {}, contacts: [{ name: 'Bo', role: 'Door', phone: '555-0101' }], status: 'call', going_ahead: false }));
    await p.click('Log a call or note');
    await p.click('Save and read it');
    expect(p.toast()).not.toContain('Write what was said first.');
    await p.type('What was said', 'Talked to Ann. Bo runs the door, 555-0101.');
    await p.click('Save and read it');
    await until(() => p.text().includes('Bring the lead up to date'), 'the proposal');
    expect(p.text()).toContain('Next: Send the price.');
    expect(p.text()).toContain('Save Bo, Door (555-0101)');
    await p.click('Update the lead');
    await until(() => p.text().includes('Done: Saved Bo. Moved the lead to call booked.'), 'the applied note');
    expect((await p.lead()).status).toBe('call');
  });
});
