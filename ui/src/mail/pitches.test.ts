// First pitches: refusals, what the drafting request asks for, links and the token in the stored body,
// rewrites around the user's edits, venue grouping and the queue's tips. Claude answers over the fake
// HTTP bridge; the leads and drafts live in the real SQLite.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { auditWith, finding, localDay, pitchFixture, type PitchFixture } from './testing/pitching';
import { NOT_JSON } from '../ai';
import type { Lead } from '../leads';

const BODY =
  'Your morning trays deserve better light than the counter gets. I shoot bakeries early, when the flour hangs in the window light.\n\n' +
  'A photo of the first tray could sit at the top of your site. Want me to send the plan for it?';
const answer = (o: Record<string, unknown> = {}) => ({ reader: 'The owner, Ana', subject: 'Corner Bakery morning trays', body: `${BODY}\n\n{{snapshot}}`, gallery: null, ...o });

describe('drafting a first pitch', () => {
  let fx: PitchFixture;
  beforeEach(async () => {
    fx = await pitchFixture({
      settings: {
        voiceBio: 'Denver food photographer.',
        styleUrls: ['https://mara.test/food'],
        experience: [{ id: 'e1', text: 'Shot the menu for Rosa Cafe', link: 'https://mara.test/rosa', use: true, source: 'you' }],
      },
    });
    fx.answer('audience', { reader: 'Owner of a family bakery', reader_cares: 'regulars', demographics: ['locals'], psychographics: ['craft'], tone: 'warm', confidence: 0.9 });
    fx.answer('gallery-pick', { url: 'https://mara.test/food' });
  });
  afterEach(() => fx.dispose());

  test.each([
    { name: 'no audit', lead: { audit: null }, error: 'Audit this lead before drafting.' },
    { name: 'weak findings only', lead: { audit: auditWith({ findings: [finding({ confidence: 0.5 }), finding({ pitchable: false })] }) }, error: 'No findings are strong enough' },
    { name: 'an event today', lead: { audit: auditWith({ findings: [] }), event: { start: localDay(0), end: null, type: 'fair', venue: 'Hall', organizer: '', url: '', source: '', pastPhotosUrl: null, recurring: false } }, error: 'This event has already happened' },
    { name: 'every venue show passed', lead: { audit: auditWith({ findings: [] }), shows: [{ leadId: 'gone', name: 'Old show', start: localDay(-3), url: '' }] }, error: "All of this venue's events have passed." },
  ])('refuses $name and writes nothing', async ({ lead, error }) => {
    const id = await fx.insertLead({ id: 'L1', ...lead });
    await expect(fx.mail.draftPitch(id)).rejects.toThrow(error);
    expect(await fx.drafts(id)).toEqual([]);
    expect(fx.calls().filter((c) => c.kind === 'draft')).toEqual([]);
    const [row] = await fx.handle.select<{ status: string; pitch_gallery: string }>('SELECT status, pitch_gallery FROM leads WHERE id = $1', [id]);
    expect(row).toEqual({ status: 'audited', pitch_gallery: '' });
  });

  test('an event tomorrow is drafted with the event rules, the sections in order and the sender named', async () => {
    fx.answer('draft', answer());
    const ev = { start: localDay(1), end: null, type: 'fair', venue: 'City Hall', organizer: 'Parks Dept', url: '', source: '', pastPhotosUrl: null, recurring: true };
    const id = await fx.insertLead({ id: 'E1', name: 'Fall Fest', industry: 'Festival', event: ev, audit: auditWith({ findings: [] }), why_me: 'I grew up going to it.' });
    const draftId = await fx.mail.draftPitch(id);

    const draft = fx.calls().find((c) => c.kind === 'draft')!;
    expect([draft.model, draft.max_tokens]).toEqual(['claude-sonnet-5-5', 1600]);
    expect(draft.system.startsWith('Write like a person typing')).toBe(true);
    expect(draft.system).toContain(`Never open with "I'm Mara" or "I'm a photographer"`);
    expect(draft.system).not.toContain('Kestrun');
    const order = [
      'HOW THE SENDER TALKS',
      'ABOUT THE SENDER:',
      'WHY THE SENDER WANTS THIS ONE (their words): I grew up going to it.',
      'SENDER SERVICES:',
      `EVENT: Fall Fest. Festival. Date: ${localDay(1)} (1 days from today). Venue: City Hall. Organizer: Parks Dept. Contact: unknown. It has run before.`,
      "WHO'S READING (already worked out",
      "SENDER'S EXPERIENCE",
      "SENDER'S PORTFOLIO GALLERIES",
      'SHOOT IDEA FROM THE REVIEW:',
      'SHOT IDEAS:',
      'EVENT RULES:',
      "FINDINGS (background for choosing ideas; don't recite them):\nNone. Don't claim anything about their current photos.",
    ];
    const at = order.map((s) => draft.content.indexOf(s));
    expect(at.every((n) => n >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    const [row] = await fx.drafts(id);
    expect(row).toMatchObject({ id: draftId, status: 'pending', step: 0, reader: 'The owner, Ana', original_body: row.body });
    expect(row.grade).toMatch(/^[A-F][+]? \d+$/);
    const [lead] = await fx.handle.select<{ status: string }>('SELECT status FROM leads WHERE id = $1', [id]);
    expect(lead.status).toBe('drafted');
  });

  test('a "words: URL" line goes, an allowed one becomes the gallery, and the token is appended', async () => {
    fx.answer('draft', answer({ body: `${BODY}\nSee my food work: https://mara.test/food/.\nMore at: https://other.test/x\nAlso https://other.test/y` }));
    const id = await fx.insertLead({ id: 'L2', audit: auditWith() });
    await fx.mail.draftPitch(id);
    const [row] = await fx.drafts(id);
    expect(row.body).toBe(`${BODY}\n\nAlso\n\nA few more ideas are here: {{snapshot}}`);
    const [lead] = await fx.handle.select<{ pitch_gallery: string }>('SELECT pitch_gallery FROM leads WHERE id = $1', [id]);
    expect(lead.pitch_gallery).toBe('https://mara.test/food');
    expect(fx.calls().map((c) => c.kind)).not.toContain('gallery-pick');
    const draft = fx.calls().find((c) => c.kind === 'draft')!;
    expect(draft.content).toContain('- [');
    expect(draft.content).toContain("(background only, don't quote it: hero.jpg 640px)");
  });

  test('a polish that drops the token is not used; a failed audience read and gallery pick are skipped', async () => {
    const flagged = `${BODY.replace('deserve better', 'deserve stunning, vibrant')} \u2014 truly.\n\n{{snapshot}}`;
    fx.answer('audience', new Error('overloaded'));
    fx.answer('gallery-pick', new Error('overloaded'));
    fx.answer('draft', answer({ body: flagged }));
    fx.answer('humanize', { subject: 'Corner Bakery trays', body: 'A clean text without the link. Want the plan?' });
    const id = await fx.insertLead({ id: 'L3', audit: auditWith() });
    await fx.mail.draftPitch(id);
    const [row] = await fx.drafts(id);
    expect(row.body).toBe(flagged);
    const kinds = fx.calls().map((c) => c.kind);
    expect(kinds).toEqual(expect.arrayContaining(['audience', 'draft', 'gallery-pick', 'humanize']));
    expect(fx.calls().find((c) => c.kind === 'humanize')!.system).toContain(`Never open with "I'm Mara". No URLs.`);
    const [lead] = await fx.handle.select<{ pitch_gallery: string; audience_read: string | null }>('SELECT pitch_gallery, audience_read FROM leads WHERE id = $1', [id]);
    expect(lead.pitch_gallery).toBe('');
  });

  test('gear talk is stripped by the quick model, a strip that loses the token is ignored', async () => {
    await fx.store.settings.saveSettings({ gear: [{ id: 'g', kind: 'camera', name: 'Sony A7IV', source: 'you' }] });
    fx.answer('draft', answer({ body: `I'd bring the Sony and a 35mm. ${BODY}\n\n{{snapshot}}` }));
    fx.answer('gear-strip', { body: 'I would bring a wide lens. No token here.' });
    const id = await fx.insertLead({ id: 'L4', audit: auditWith() });
    await fx.mail.draftPitch(id);
    const strip = fx.calls().find((c) => c.kind === 'gear-strip')!;
    expect([strip.model, strip.max_tokens]).toEqual(['claude-haiku-5-5', 900]);
    expect((await fx.drafts(id))[0].body).toContain('Sony');
    expect(await fx.mail.withoutGear('Plain words, no kit. {{snapshot}}', await fx.store.settings.loadSettings())).toBe('Plain words, no kit. {{snapshot}}');
  });

  test('a second draft rejects the first; an AI failure leaves both the lead and the older draft', async () => {
    fx.answer('draft', answer(), answer({ subject: 'Corner Bakery first tray' }), new Error('overloaded'));
    const id = await fx.insertLead({ id: 'L5', audit: auditWith() });
    const first = await fx.mail.draftPitch(id);
    const second = await fx.mail.draftPitch(id);
    await expect(fx.mail.draftPitch(id)).rejects.toThrow();
    const rows = await fx.drafts(id);
    expect(rows.map((r) => [r.id, r.status])).toEqual([
      [first, 'rejected'],
      [second, 'pending'],
    ]);
  });

  test.each([
    { name: 'no body', reply: answer({ body: undefined }) },
    { name: 'a blank body', reply: answer({ body: '  ' }) },
    { name: 'a refusal', reply: { error: "I can't write this one." } },
  ])('an answer with $name stores no draft and keeps the pending one', async ({ reply }) => {
    fx.answer('draft', reply);
    const id = await fx.insertLead({ id: 'L6', status: 'drafted', audit: auditWith() });
    await fx.handle.execute(
      "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step) VALUES ('old', $1, 'Hi', 'The pitch {{snapshot}}', 'Hi', 'The pitch {{snapshot}}', 'pending', '2026-12-01T00:00:00Z', 0)",
      [id],
    );
    const before = await fx.drafts(id);
    await expect(fx.mail.draftPitch(id)).rejects.toThrow(NOT_JSON);
    expect(await fx.drafts(id)).toEqual(before);
    const [row] = await fx.handle.select<{ status: string; pitch_gallery: string }>('SELECT status, pitch_gallery FROM leads WHERE id = $1', [id]);
    expect(row).toEqual({ status: 'drafted', pitch_gallery: '' });
  });
});

describe('rewriting around the edits', () => {
  let fx: PitchFixture;
  let draftId: string;
  const original = `${BODY}\n\n{{snapshot}}`;
  beforeEach(async () => {
    fx = await pitchFixture();
    await fx.insertLead({ id: 'R1', audit: auditWith(), status: 'drafted' });
    draftId = 'D1';
    await fx.handle.execute(
      `INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step, reader)
       VALUES ('D1', 'R1', 'Corner Bakery trays', $1, 'Corner Bakery trays', $1, 'pending', '2026-12-01', 0, 'The owner')`,
      [original],
    );
  });
  afterEach(() => fx.dispose());

  const stored = async () => (await fx.drafts('R1'))[0];

  test('an untouched draft is refused without a call', async () => {
    await expect(fx.mail.reviseDraftWithEdits(draftId, ' Corner Bakery  trays', original.replace('\n\n', '\n\n\n'))).rejects.toThrow('Change something first, then rewrite.');
    expect(fx.calls()).toEqual([]);
  });

  test('only a cut sentence: "none added" is asked for and the rewrite is stored as the new original', async () => {
    const cut = original.replace(' I shoot bakeries early, when the flour hangs in the window light.', '');
    fx.answer('draft-revise', { subject: 'Corner Bakery trays', body: 'Your morning trays deserve better light. Could I send the plan?' });
    const out = await fx.mail.reviseDraftWithEdits(draftId, 'Corner Bakery trays', cut);
    const [call] = fx.calls();
    expect([call.kind, call.max_tokens]).toEqual(['draft-revise', 1400]);
    expect(call.content).toContain('HIS LINES: none added; he only cut or moved things.');
    expect(call.content).toContain('HE CHANGED THE SUBJECT: no');
    expect(out.body).toBe("Your morning trays deserve better light. Could I send the plan?\n\nHere's the plan: {{snapshot}}");
    expect(out.grade).toMatch(/^[A-F][+]? \(\d+\)$/);
    expect(await stored()).toMatchObject({ body: out.body, original_body: out.body });
  });

  test('a rewrite that keeps changing his line gives up after three tries and leaves the draft', async () => {
    const edited = `My cousin buys your rye every Friday.\n${original}`;
    fx.answer('draft-revise', { subject: 'x', body: 'My cousin likes your bread. {{snapshot}}' });
    await expect(fx.mail.reviseDraftWithEdits(draftId, 'Corner Bakery trays', edited)).rejects.toThrow('The rewrite kept changing your lines');
    const calls = fx.calls();
    expect(calls.length).toBe(3);
    expect(calls[0].content).toContain('HIS LINES (keep word for word):\n- My cousin buys your rye every Friday.');
    expect(calls[1].content).toContain('LAST TRY DROPPED OR CHANGED ONE OF HIS LINES.');
    expect(await stored()).toMatchObject({ body: original, original_body: original });
  });

  test('a gone draft is named', async () => {
    await expect(fx.mail.reviseDraftWithEdits('nope', 'a', 'b')).rejects.toThrow('That draft is gone.');
  });
});

describe('venue groups', () => {
  let fx: PitchFixture;
  beforeEach(async () => {
    fx = await pitchFixture();
  });
  afterEach(() => fx.dispose());

  const event = (id: string, venue: string, lat: number, start: number): Partial<Lead> => ({
    id,
    name: `Show ${id}`,
    lat,
    lng: -104.99,
    address: `${venue}, 1 Main St`,
    shows: [],
    event: { start: localDay(start), end: null, type: 'concert', venue, organizer: '', url: `https://roxy.test/${id}`, source: '', pastPhotosUrl: null, recurring: false },
  });

  test.each([
    { name: '3 km apart form one group', km: 3, groups: 1 },
    { name: '12 km apart do not', km: 12, groups: 0 },
  ])('The Roxy and Roxy $name', async ({ km, groups }) => {
    const { venueGroups } = await import('../leads');
    const leads = [event('a', 'The Roxy', 39.7, 5), event('b', 'Roxy', 39.7 + km / 111, 2)] as Lead[];
    const found = venueGroups(leads);
    expect(found.length).toBe(groups);
    if (groups) expect(found[0]).toMatchObject({ key: 'roxy|b', venue: 'Roxy', venueLead: null, events: [{ id: 'b' }, { id: 'a' }] });
  });

  test('a group becomes a venue lead with the events as shows', async () => {
    const leads = [event('a', 'The Roxy', 39.7, 5), event('b', 'The Roxy', 39.71, 2)] as Lead[];
    const { upsertVenueLead, venueGroups } = await import('../leads');
    const [group] = venueGroups(leads);
    const id = await upsertVenueLead(group);
    const [row] = await fx.handle.select<{ name: string; industry: string; place_id: string; shows: string }>('SELECT name, industry, place_id, shows FROM leads WHERE id = $1', [id]);
    expect(row).toMatchObject({ name: 'The Roxy', industry: 'Venue', place_id: 'venue:roxy:39.710,-104.990' });
    expect(JSON.parse(row.shows).map((s: { leadId: string }) => s.leadId)).toEqual(['b', 'a']);
  });

  test("a lead's group is found from the stored event and venue leads, as over every lead", async () => {
    for (const [id, start, lat] of [['a', 5, 39.7], ['b', 2, 39.71]] as const) {
      const { event: ev, ...rest } = event(id, 'The Roxy', lat, start);
      await fx.insertLead({ ...rest, event: JSON.stringify(ev), shows: '[]' });
    }
    await fx.insertLead({ id: 'plain', score: 90, shows: '[]' });
    const { getLead, listLeads, upsertVenueLead, venueGroupFor, venueGroups } = await import('../leads');
    const a = (await getLead('a'))!;
    expect(await venueGroupFor(a)).toMatchObject({ venueLead: null, events: [{ id: 'b' }, { id: 'a' }] });
    const venueId = await upsertVenueLead((await venueGroupFor(a))!);
    for (const id of ['a', venueId, 'plain']) {
      const lead = (await getLead(id))!;
      const overAll = venueGroups(await listLeads()).find((g) => g.venueLead?.id === id || g.events.some((e) => e.id === id)) ?? null;
      expect(await venueGroupFor(lead), id).toEqual(overAll);
    }
    expect((await venueGroupFor((await getLead('a'))!))?.venueLead?.id).toBe(venueId);
  });
});

describe('draft tips', () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
  test.each([
    { step: 0, subject: 'Corner Bakery morning trays', body: words(70), tips: { subject: '', length: '', tone: '' } },
    { step: 0, subject: 'RE: re: Quick question about photos', body: words(120), tips: { subject: '"Quick question" subjects got fewer replies than average', length: 'long for a first email; 60 to 90 words replied best' } },
    { step: 0, subject: 'Photos', body: `${words(30)}\nCan we hop on a call?`, tips: { subject: '5 or 6 words did best', length: 'short; 60 to 90 words replied best', tone: 'ends by asking for a call; a yes-or-no question about sending ideas does better' } },
    { step: 1, subject: 'x', body: `Just checking in. ${words(75)}`, tips: { subject: '', length: 'long for a follow-up; keep it under 60', tone: 'uses a stock follow-up line; say something new instead' } },
    { step: 1, subject: 'x', body: 'One more idea \u2014 the window.', tips: { tone: 'has a dash; a comma or period reads less machine-made' } },
  ])('step $step, "$subject"', async ({ step, subject, body, tips }) => {
    const { draftTips } = await import('./pitches');
    expect(draftTips(step, subject, body)).toMatchObject(tips);
  });
});
