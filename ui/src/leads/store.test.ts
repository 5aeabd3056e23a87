import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { leadsFixture, type LeadsFixture } from './testing/fixture';
import type { EventRecord, Place } from './types';

let fx: LeadsFixture;
beforeEach(async () => {
  fx = await leadsFixture();
});
afterEach(() => {
  vi.useRealTimers();
  fx.fake.dispose();
});

const place = (id: string, more: Partial<Place> = {}): Place => ({ id, ...more });
const named = (id: string, name: string, more: Partial<Place> = {}): Place => place(id, { displayName: { text: name }, ...more });
const event = (start: string, more: Partial<EventRecord> = {}): EventRecord => ({
  start,
  end: null,
  type: 'festivals',
  venue: '',
  organizer: '',
  url: '',
  source: 'web',
  pastPhotosUrl: null,
  recurring: false,
  ...more,
});

describe('rowToLead', () => {
  it('fills every missing or unreadable column with its default', () => {
    const lead = fx.leads.rowToLead({ id: 'a', name: 'A', created_at: 'c', updated_at: 'u', types: 'not json', tags: '{"x":1}', socials: '[1]', event: '', shows: null, audience_read: '' });
    expect(lead).toEqual({
      id: 'a', placeId: null, name: 'A', address: '', lat: null, lng: null, phone: '', website: '', domain: '',
      rating: null, reviewCount: null, priceLevel: '', types: [], mapsUrl: '', industry: '', distanceKm: null,
      stage: null, status: 'new', score: 0, tags: [], email: '', contactName: '', contactSource: '', audit: null,
      snapshotSlug: '', snapshotUrl: '', notes: '', createdAt: 'c', updatedAt: 'u', sentAt: null, socials: {},
      event: null, shows: [], whyMe: '', pitchGallery: '', audienceRead: null,
    });
    expect(Object.keys(lead)[35]).toBe('audienceRead');
  });

  it('parses the JSON columns of a stored row', async () => {
    const id = await fx.addLead({ tags: '[{"group":"custom","value":"vip"}]', event: JSON.stringify(event('2026-05-01')), audience_read: '{"reader":"owner"}', review_count: 4 });
    const lead = await fx.leads.getLead(id);
    expect(lead?.tags).toEqual([{ group: 'custom', value: 'vip' }]);
    expect(lead?.event?.start).toBe('2026-05-01');
    expect(lead?.audienceRead).toEqual({ reader: 'owner' });
    expect(lead?.reviewCount).toBe(4);
  });
});

describe('finding the known lead of a find', () => {
  // Each case stores `first`, then offers `second`: merged means the second find became the first lead.
  const cases: { name: string; first: Place; second: Place; merged: boolean }[] = [
    { name: 'same place id', first: named('g1', 'Blue Door'), second: named('g1', 'Other name'), merged: true },
    { name: 'same site, written differently', first: named('g1', 'A', { websiteUri: 'https://www.bluedoor.com/menu' }), second: named('g2', 'B', { websiteUri: 'BLUEDOOR.com' }), merged: true },
    { name: 'a shared host is no identity', first: named('g1', 'A', { websiteUri: 'https://facebook.com/a' }), second: named('g2', 'B', { websiteUri: 'https://www.facebook.com/b' }), merged: false },
    { name: 'phone in brackets and dashes', first: named('g1', 'A', { nationalPhoneNumber: '(303) 555-0142' }), second: named('g2', 'B', { nationalPhoneNumber: '303.555.0142' }), merged: true },
    { name: 'phone with country code and spaces', first: named('g1', 'A', { nationalPhoneNumber: '303-555-0142' }), second: named('g2', 'B', { nationalPhoneNumber: '+1 303 555 0142' }), merged: true },
    { name: 'short phones ignored, the name and address decide', first: named('g1', "Joe's Café", { formattedAddress: '1 Main St', nationalPhoneNumber: '555-01' }), second: named('g2', 'JOES CAF', { formattedAddress: '1 Main St', nationalPhoneNumber: '555-99' }), merged: true },
    { name: 'name differs only in case and punctuation', first: named('g1', "Joe's Cafe", { formattedAddress: '1 Main St' }), second: named('g2', 'JOES-CAFE', { formattedAddress: '1 Main St' }), merged: true },
    { name: 'address text differs (St against Street)', first: named('g1', 'Joes Cafe', { formattedAddress: '1 Main St' }), second: named('g2', 'Joes Cafe', { formattedAddress: '1 Main Street' }), merged: false },
    { name: 'no names at one address', first: place('g1', { formattedAddress: '1 Main St' }), second: place('g2', { formattedAddress: '1 Main St' }), merged: false },
    { name: 'no names and no addresses', first: place('g1'), second: place('g2'), merged: false },
    { name: 'different non-Latin names at one address', first: named('g1', '東京カフェ', { formattedAddress: '1 Main St' }), second: named('g2', '大阪バー', { formattedAddress: '1 Main St' }), merged: false },
    { name: 'different non-Latin names, no address', first: named('g1', 'Кафе'), second: named('g2', 'Бар'), merged: false },
    { name: 'the same non-Latin name at one address', first: named('g1', '東京カフェ', { formattedAddress: '1 Main St' }), second: named('g2', '東京カフェ', { formattedAddress: '1 Main St' }), merged: true },
    { name: 'a find named like the stand-in name', first: place('g1', { formattedAddress: '' }), second: named('g2', 'Unnamed business'), merged: false },
    { name: 'event: same normalised name and start day', first: named('e1', 'Jazz Fest', { event: event('2026-06-01') }), second: named('e2', 'JAZZ-FEST!', { event: event('2026-06-01T18:00') }), merged: true },
    { name: 'event: another start day', first: named('e1', 'Jazz Fest', { event: event('2026-06-01') }), second: named('e2', 'Jazz Fest', { event: event('2026-06-02') }), merged: false },
    { name: 'event: LIKE wildcards in the start are plain text', first: named('e1', 'Jazz Fest', { event: event('2026-06-01') }), second: named('e2', 'Jazz Fest', { event: event('2026_06_01') }), merged: false },
    { name: 'event: a percent sign in the start is plain text', first: named('e1', 'Jazz Fest', { event: event('2026-06-01') }), second: named('e2', 'Jazz Fest', { event: event('%') }), merged: false },
    { name: 'event: business rules are never tried', first: named('g1', 'Jazz Fest', { websiteUri: 'jazz.org', nationalPhoneNumber: '3035550142', formattedAddress: 'Park' }), second: named('e2', 'Jazz Fest', { websiteUri: 'jazz.org', nationalPhoneNumber: '3035550142', formattedAddress: 'Park', event: event('2026-06-01') }), merged: false },
    { name: 'event: different non-Latin names on one day', first: named('e1', '夏祭り', { event: event('2026-06-01') }), second: named('e2', '花火大会', { event: event('2026-06-01') }), merged: false },
    { name: 'event: unnamed events on one day', first: place('e1', { event: event('2026-06-01') }), second: place('e2', { event: event('2026-06-01') }), merged: false },
  ];

  for (const inImport of [false, true]) {
    describe(inImport ? 'inside an import' : 'outside an import', () => {
      it.each(cases)('$name', async ({ first, second, merged }) => {
        if (inImport) await fx.leads.beginImport();
        const a = await fx.leads.upsertFromPlace(first);
        const b = await fx.leads.upsertFromPlace(second);
        if (inImport) fx.leads.endImport();
        expect(a.isNew).toBe(true);
        expect(b.isNew).toBe(!merged);
        expect(b.lead!.id === a.lead!.id).toBe(merged);
      });
    });
  }

  it('keeps the index of an import only until the matching end, and picks up leads stored meanwhile', async () => {
    await fx.leads.beginImport();
    await fx.leads.beginImport();
    await fx.leads.upsertFromPlace(named('g1', 'A', { nationalPhoneNumber: '3035550142' }));
    fx.leads.endImport();
    // Stored behind the index's back: only a fresh index sees it.
    await fx.addLead({ name: 'Hidden', address: 'X', phone: '7205550100' });
    expect((await fx.leads.upsertFromPlace(named('g2', 'B', { nationalPhoneNumber: '303 555 0142' }))).isNew).toBe(false);
    expect((await fx.leads.upsertFromPlace(named('g3', 'C', { nationalPhoneNumber: '720 555 0100' }))).isNew).toBe(true);
    fx.leads.endImport();
    fx.leads.endImport();
    expect((await fx.leads.upsertFromPlace(named('g4', 'D', { nationalPhoneNumber: '(720) 555-0100' }))).isNew).toBe(false);
  });

  it('merges overlapping calls for one find instead of failing on its place id', async () => {
    const results = await Promise.all([
      fx.leads.upsertFromPlace(named('g1', 'A'), { note: 'one' }),
      fx.leads.upsertFromPlace(named('g1', 'A'), { note: 'two' }),
    ]);
    expect(results.map((r) => r.isNew).sort()).toEqual([false, true]);
    // Both looked first and both tried to store.
    expect(fx.queries().filter((q) => q.startsWith('INSERT INTO leads'))).toHaveLength(2);
    const all = await fx.leads.listLeads();
    expect(all).toHaveLength(1);
    expect(all[0].notes.split('\n').sort()).toEqual(['one', 'two']);
  });

  it('gives events in another script their own place ids, and Latin names the normalised form', () => {
    const { eventPlaceId, djb2 } = fx.leads;
    expect(eventPlaceId('Jazz Fest!', '2026-06-01T18:00')).toBe(`event:${djb2('jazzfest|2026-06-01')}`);
    expect(eventPlaceId('夏祭り', '2026-06-01')).not.toBe(eventPlaceId('花火大会', '2026-06-01'));
    expect(eventPlaceId('夏祭り', '2026-06-01')).toBe(eventPlaceId('夏祭り', '2026-06-01'));
  });

  it('sends every value as a bound parameter', async () => {
    const odd = "O'Brien's 100% _Pub_\"; DROP TABLE leads; --";
    await fx.leads.upsertFromPlace(named('osm:node/1', odd, { formattedAddress: odd, websiteUri: 'obrien.ie', event: event("2026-06-01'%") }));
    await fx.leads.upsertFromPlace(named('osm:node/2', odd, { formattedAddress: odd, nationalPhoneNumber: odd }));
    await fx.leads.suppress(odd, 'name', 'Imported');
    expect(fx.queries().filter((q) => q.includes("O'Brien") || q.includes('obrien') || q.includes("01'"))).toEqual([]);
  });
});

describe('merging into a known lead', () => {
  it('writes nothing when the tags, socials and note are all known, and leaves updated_at', async () => {
    const first = await fx.leads.upsertFromPlace(named('g1', 'A', { socials: { instagram: '@a' } }), {
      tags: [{ group: 'signal', value: 'Opening', trigger: true }],
      note: 'Found in a news story.',
    });
    const writes = fx.queries().length;
    const again = await fx.leads.upsertFromPlace(named('g1', 'A', { socials: { instagram: 'https://instagram.com/other' } }), {
      tags: [{ group: 'signal', value: 'Opening' }],
      note: 'Found in a news story.',
      stage: 'rebrand',
    });
    expect(fx.queries().slice(writes).filter((q) => /^\s*UPDATE/i.test(q))).toEqual([]);
    expect(again.lead!.updatedAt).toBe(first.lead!.updatedAt);
    expect(again.lead!.stage).toBeNull();
  });

  it('appends new tags, socials and note, and sets the stage with them', async () => {
    const first = await fx.leads.upsertFromPlace(named('g1', 'A', { socials: { instagram: '@a' } }), {
      tags: [{ group: 'signal', value: 'Opening' }],
      note: 'First line.',
    });
    const merged = await fx.leads.upsertFromPlace(named('g1', 'A', { socials: { facebook: 'fb.com/a', instagram: '@b' } }), {
      tags: [{ group: 'signal', value: 'Opening' }, { group: 'signal', value: 'Hiring' }, { group: 'signal', value: 'Hiring' }],
      note: 'Second line.',
      stage: 'rebrand',
    });
    expect(merged.isNew).toBe(false);
    expect(merged.lead!.id).toBe(first.lead!.id);
    expect(merged.lead!.tags).toEqual([{ group: 'signal', value: 'Opening' }, { group: 'signal', value: 'Hiring' }]);
    expect(merged.lead!.socials).toEqual({ instagram: 'https://www.instagram.com/a/', facebook: 'https://fb.com/a' });
    expect(merged.lead!.notes).toBe('First line.\nSecond line.');
    expect(merged.lead!.stage).toBe('rebrand');
  });
});

describe('storing a new find', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-04T17:00:00Z'));
  });

  it('stores the columns a source gives, with the program defaults', async () => {
    const { lead, isNew } = await fx.leads.upsertFromPlace(
      {
        id: 'ChIJ1',
        source: 'google',
        displayName: { text: 'CafÃ© Rojo' },
        formattedAddress: '1 Main St, Denver',
        location: { latitude: 39.7, longitude: -104.9 },
        websiteUri: 'https://www.CafeRojo.com/',
        nationalPhoneNumber: '(303) 555-0142',
        rating: 4.6,
        priceLevel: 'PRICE_LEVEL_MODERATE',
        types: ['cafe'],
        googleMapsUri: 'https://maps.google.com/?cid=1',
        email: 'hi@caferojo.com',
        socials: { instagram: '@caferojo', tiktok: 'not a handle!' },
      },
      { industry: 'Restaurants, cafes and bars', distanceKm: 3.2, tags: [{ group: 'signal', value: 'New' }], note: 'n', contactName: 'Rosa' },
    );
    expect(isNew).toBe(true);
    expect(lead).toMatchObject({
      placeId: 'ChIJ1', name: 'Café Rojo', address: '1 Main St, Denver', lat: 39.7, lng: -104.9, domain: 'caferojo.com',
      rating: 4.6, reviewCount: 0, types: ['cafe'], industry: 'Restaurants, cafes and bars', distanceKm: 3.2, stage: null,
      status: 'new', score: 0, email: 'hi@caferojo.com', contactName: 'Rosa', contactSource: 'Web', notes: 'n',
      socials: { instagram: 'https://www.instagram.com/caferojo/' }, event: null, shows: [],
      createdAt: '2026-03-04T17:00:00.000Z', updatedAt: '2026-03-04T17:00:00.000Z',
    });
    expect(await fx.leads.getLead(lead!.id)).toEqual(lead);
  });

  it.each([
    { what: 'an unnamed business', find: place('a'), name: 'Unnamed business' },
    { what: 'an unnamed event', find: place('b', { event: event('2026-06-01') }), name: 'Unnamed event' },
  ])('names $what', async ({ find, name }) => {
    expect((await fx.leads.upsertFromPlace(find)).lead!.name).toBe(name);
  });

  it.each([
    { source: 'osm', email: 'a@b.org', contact: 'OpenStreetMap', reviews: null },
    { source: 'registry', email: 'a@b.org', contact: 'State registry', reviews: null },
    { source: undefined, email: 'a@b.org', ev: true, contact: 'Event listing', reviews: null },
    { source: undefined, email: 'a@b.org', contact: 'Web', reviews: null },
    { source: 'osm', email: '', contact: '', reviews: null },
    { source: 'google', email: '', contact: '', count: 12, reviews: 12 },
  ])('contact source $contact and review count $reviews for source $source', async ({ source, email, ev, contact, count, reviews }) => {
    const { lead } = await fx.leads.upsertFromPlace(named('x', 'X', { source, email, userRatingCount: count, event: ev ? event('2026-06-01') : undefined }));
    expect(lead!.contactSource).toBe(contact);
    expect(lead!.reviewCount).toBe(reviews);
  });

  it.each([
    { startDate: '2026', stage: 'new' },
    { startDate: '2025', stage: null },
    { startDate: '2025-03-10', stage: 'new' },
    { startDate: '2025-03-01', stage: null },
    { startDate: '2027-01-01', stage: 'new' },
    { startDate: 'soon', stage: null },
    { startDate: '2020', option: 'rebrand', stage: 'rebrand' },
  ])('stage $stage from opening date $startDate', async ({ startDate, option, stage }) => {
    const { lead } = await fx.leads.upsertFromPlace(named('x', 'X', { startDate }), { stage: option });
    expect(lead!.stage).toBe(stage);
  });

  it('refuses a listed find and stores nothing; a shared mail host alone refuses nothing', async () => {
    await fx.leads.suppress('caferojo.com', 'domain', 'Unsubscribed');
    await fx.leads.suppress('gmail.com', 'domain', 'Imported');
    await fx.leads.suppress('jazzpromo', 'name', 'Pitched 2026-01-01');
    expect(await fx.leads.upsertFromPlace(named('a', 'A', { email: 'Owner@CafeRojo.com' }))).toEqual({ lead: null, isNew: false, blocked: 'caferojo.com (Unsubscribed)' });
    expect(await fx.leads.upsertFromPlace(named('b', 'B', { event: event('2026-06-01', { organizer: 'Jazz Promo' }) }))).toMatchObject({ lead: null, blocked: 'jazzpromo (Pitched 2026-01-01)' });
    const free = await fx.leads.upsertFromPlace(named('c', 'C', { email: 'c@gmail.com' }));
    expect(free.isNew).toBe(true);
    expect((await fx.leads.listLeads()).map((l) => l.placeId)).toEqual(['c']);
    expect(await fx.leads.blockedReason(free.lead!)).toBe('On the do-not-contact list (Imported).');
  });
});

describe('updateLead', () => {
  const FIELDS: [string, unknown, string, unknown][] = [
    ['stage', 'new', 'stage', 'new'],
    ['address', '2 Elm', 'address', '2 Elm'],
    ['status', 'audited', 'status', 'audited'],
    ['score', 77, 'score', 77],
    ['tags', [{ group: 'custom', value: 'x' }], 'tags', '[{"group":"custom","value":"x"}]'],
    ['email', 'a@b.co', 'email', 'a@b.co'],
    ['contactName', 'Ann', 'contact_name', 'Ann'],
    ['contactSource', 'Web', 'contact_source', 'Web'],
    ['audit', { findings: [] }, 'audit', '{"findings":[]}'],
    ['snapshotSlug', 's1', 'snapshot_slug', 's1'],
    ['snapshotUrl', 'https://x/s1', 'snapshot_url', 'https://x/s1'],
    ['notes', 'hi', 'notes', 'hi'],
    ['sentAt', '2026-01-01T00:00:00Z', 'sent_at', '2026-01-01T00:00:00Z'],
    ['website', 'https://b.co', 'website', 'https://b.co'],
    ['domain', 'b.co', 'domain', 'b.co'],
    ['phone', '1', 'phone', '1'],
    ['socials', { x: 'https://x.com/a' }, 'socials', '{"x":"https://x.com/a"}'],
    ['event', null, 'event', null],
    ['shows', [], 'shows', '[]'],
    ['whyMe', 'love it', 'why_me', 'love it'],
    ['pitchGallery', 'g', 'pitch_gallery', 'g'],
    ['audienceRead', { reader: 'r' }, 'audience_read', '{"reader":"r"}'],
  ];

  it.each(FIELDS)('writes %s to its column %s', async (field, value, column, stored) => {
    const id = await fx.addLead({ event: '{"start":"2026-01-01"}' });
    await fx.leads.updateLead(id, { [field]: value });
    const [row] = await fx.handle.select<Record<string, unknown>>(`SELECT ${column} AS v, updated_at FROM leads WHERE id = $1`, [id]);
    expect(row.v).toEqual(stored);
    expect(row.updated_at).not.toBe('2025-01-01T00:00:00.000Z');
  });

  it.each([[{}], [{ foo: 1 }], [{ name: 'Renamed', id: 'x', createdAt: 'y' }], [{ email: undefined }]])('writes nothing for %o', async (patch) => {
    const id = await fx.addLead({});
    const before = fx.queries().length;
    await fx.leads.updateLead(id, patch);
    expect(fx.queries().slice(before)).toEqual([]);
    expect((await fx.leads.getLead(id))!.updatedAt).toBe('2025-01-01T00:00:00.000Z');
  });

  it('writes the known fields in the patch order in one statement', async () => {
    const id = await fx.addLead({});
    const before = fx.queries().length;
    await fx.leads.updateLead(id, { notes: 'n', bogus: 1, status: 'sent', contactName: 'C' } as never);
    expect(fx.queries().slice(before)).toEqual([
      'UPDATE leads SET notes = $1, status = $2, contact_name = $3, updated_at = $4 WHERE id = $5',
    ]);
  });
});

describe('reading, deleting and counting', () => {
  it('lists by score, then newest first', async () => {
    await fx.addLead({ id: 'low', score: 10, created_at: '2025-01-03' });
    await fx.addLead({ id: 'old', score: 50, created_at: '2025-01-01' });
    await fx.addLead({ id: 'new', score: 50, created_at: '2025-01-02' });
    expect((await fx.leads.listLeads()).map((l) => l.id)).toEqual(['new', 'old', 'low']);
  });

  it('deletes a lead with its drafts, replies, answers, batch rows, contacts and notes, keeping its sends', async () => {
    const id = await fx.addLead({});
    const other = await fx.addLead({});
    const h = fx.handle;
    for (const lead of [id, other]) {
      await h.execute("INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, created_at) VALUES ($1, $2, 's', 'b', 's', 'b', 'now')", [`d${lead}`, lead]);
      await h.execute("INSERT INTO replies (id, lead_id, kind, created_at) VALUES ($1, $2, 'interested', 'now')", [`r${lead}`, lead]);
      await h.execute("INSERT INTO ostrel_answers (id, lead_id, submitted_at, data) VALUES ($1, $2, 'now', '{}')", [`o${lead}`, lead]);
      await h.execute("INSERT INTO lead_contacts (id, lead_id, created_at) VALUES ($1, $2, 'now')", [`c${lead}`, lead]);
      await h.execute("INSERT INTO lead_notes (id, lead_id, at, body, created_at) VALUES ($1, $2, 'now', 'b', 'now')", [`n${lead}`, lead]);
      await h.execute("INSERT INTO batch_items (id, batch_id, lead_id, facts, emails) VALUES ($1, 'b1', $2, '{}', '[]')", [`b${lead}`, lead]);
      await h.execute("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ($1, $2, 'a@b.c', 's', 'now')", [`s${lead}`, lead]);
    }
    await fx.leads.deleteLead(id);
    for (const table of ['drafts', 'replies', 'ostrel_answers', 'batch_items', 'lead_contacts', 'lead_notes']) {
      expect(await h.select(`SELECT lead_id FROM ${table} ORDER BY lead_id`), table).toEqual([{ lead_id: other }]);
    }
    expect(await h.select('SELECT lead_id FROM sends ORDER BY lead_id')).toEqual([{ lead_id: id }, { lead_id: other }]);
    expect(await fx.leads.getLead(id)).toBeNull();
  });

  it('counts leads, new leads, pending drafts and sends since local midnight', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    // 05:30 in Denver: today began at 07:00 UTC.
    vi.setSystemTime(new Date('2026-03-04T12:30:00Z'));
    await fx.addLead({ status: 'new' });
    await fx.addLead({ status: 'sent' });
    const h = fx.handle;
    await h.execute("INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at) VALUES ('d1', 'x', 's', 'b', 's', 'b', 'pending', 'now'), ('d2', 'x', 's', 'b', 's', 'b', 'sent', 'now')");
    const midnight = new Date(2026, 2, 4).toISOString();
    for (const [id, at] of [['s1', midnight], ['s2', new Date(new Date(midnight).getTime() - 1).toISOString()], ['s3', '2026-03-04T12:00:00.000Z']]) {
      await h.execute("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ($1, 'x', 'a@b.c', 's', $2)", [id, at]);
    }
    expect(await fx.leads.counts()).toEqual({ leads: 2, newLeads: 1, pending: 1, sentToday: 2, sentTotal: 3 });
  });

  it('lists drafts of a lead newest first and pending drafts oldest first, leaving out those without a lead', async () => {
    const id = await fx.addLead({});
    const h = fx.handle;
    const draft = (d: string, lead: string, status: string, at: string) =>
      h.execute('INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at) VALUES ($1, $2, $3, $4, $3, $4, $5, $6)', [d, lead, `S ${d}`, `B ${d}`, status, at]);
    await draft('d1', id, 'pending', '2026-01-02');
    await draft('d2', id, 'rejected', '2026-01-03');
    await draft('d3', 'gone', 'pending', '2026-01-01');
    await draft('d4', id, 'pending', '2026-01-01');
    expect((await fx.leads.draftsFor(id)).map((d) => d.id)).toEqual(['d2', 'd1', 'd4']);
    const pending = await fx.leads.pendingDrafts();
    expect(pending.map((p) => [p.draft.id, p.lead.id])).toEqual([['d4', id], ['d1', id]]);
    expect(pending[0].draft).toMatchObject({ subject: 'S d4', originalBody: 'B d4', error: '', step: 0, reader: '', sentAt: null });
  });
});

describe('closing event leads', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 4, 9, 0));
  });
  const ev = (e: Partial<EventRecord> & { start: string }) => JSON.stringify(event(e.start, e));
  const pendingDraft = (id: string, lead: string) =>
    fx.handle.execute("INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at) VALUES ($1, $2, 's', 'b', 's', 'b', 'pending', 'now')", [id, lead]);

  it('closes only open event leads whose date is before today', async () => {
    const today = await fx.addLead({ event: ev({ start: '2026-03-01', end: '2026-03-04' }) });
    const endedTonight = await fx.addLead({ event: ev({ start: '2026-03-04T20:00' }) });
    const yesterday = await fx.addLead({ event: ev({ start: '2026-03-03' }), notes: 'Met at the fair.', status: 'drafted' });
    const recurring = await fx.addLead({ event: ev({ start: '2026-02-01', end: '2026-02-03T23:30', recurring: true }), status: 'sent' });
    const replied = await fx.addLead({ event: ev({ start: '2026-01-01' }), status: 'replied' });
    const noDate = await fx.addLead({ event: '{"start":""}' });
    const badDate = await fx.addLead({ event: ev({ start: 'someday' }) });
    const business = await fx.addLead({ event: 'null' });
    await pendingDraft('d1', yesterday);
    expect(await fx.leads.closePastEvents()).toBe(2);
    const status = async (id: string) => (await fx.leads.getLead(id))!.status;
    expect(await status(today)).toBe('new');
    expect(await status(endedTonight)).toBe('new');
    expect(await status(replied)).toBe('replied');
    for (const id of [noDate, badDate, business]) expect(await status(id)).toBe('new');
    const y = (await fx.leads.getLead(yesterday))!;
    expect(y.status).toBe('closed');
    expect(y.notes).toBe('Met at the fair.\nClosed on Mar 4, 2026: the event (Mar 3, 2026) has passed.');
    expect((await fx.leads.getLead(recurring))!.notes).toBe(
      "Closed on Mar 4, 2026: the event (Feb 3, 2026) has passed. It runs every year, so next year's edition may be worth pitching.",
    );
    // The withdrawn pitch says why, as every withdrawal by the program does.
    expect(await fx.handle.select('SELECT status, error FROM drafts')).toEqual([
      { status: 'rejected', error: 'Withdrawn: Closed on Mar 4, 2026: the event (Mar 3, 2026) has passed.' },
    ]);
    expect(await fx.leads.closePastEvents()).toBe(0);
  });

  it('closes the open shows of a closed venue, not those that moved on', async () => {
    const open = await fx.addLead({ status: 'approved', event: ev({ start: '2026-05-01' }) });
    const movedOn = await fx.addLead({ status: 'replied', event: ev({ start: '2026-05-02' }) });
    await pendingDraft('d1', open);
    const shows = [open, movedOn, 'deleted'].map((leadId) => ({ leadId, name: 'Show', start: '2026-05-01', url: '' }));
    await fx.addLead({ name: 'The Bluebird', status: 'closed', shows: JSON.stringify(shows) });
    await fx.addLead({ name: 'Open venue', status: 'sent', shows: JSON.stringify([{ leadId: movedOn }]) });
    expect(await fx.leads.closeEventsOfClosedVenues()).toBe(1);
    expect((await fx.leads.getLead(open))!).toMatchObject({
      status: 'closed',
      notes: 'Closed on Mar 4, 2026: the venue, The Bluebird, is closed (they passed on the venue pitch).',
    });
    expect((await fx.leads.getLead(movedOn))!.status).toBe('replied');
    expect(await fx.handle.select('SELECT status, error FROM drafts')).toEqual([
      { status: 'rejected', error: 'Withdrawn: Closed on Mar 4, 2026: the venue, The Bluebird, is closed (they passed on the venue pitch).' },
    ]);
  });
});

describe('statuses', () => {
  it('orders the pipeline and names two statuses for people', () => {
    expect(fx.leads.LEAD_STATUSES).toEqual(['new', 'audited', 'drafted', 'approved', 'sent', 'replied', 'ostrel', 'call', 'client', 'closed']);
    expect(fx.leads.OPEN_EVENT_STATUSES).toEqual(['new', 'audited', 'drafted', 'approved', 'sent']);
    expect(fx.leads.LEAD_STATUSES.map(fx.leads.statusLabel)).toEqual(['new', 'audited', 'drafted', 'approved', 'sent', 'replied', 'brief sent', 'call booked', 'client', 'closed']);
  });
});

describe('the leads with a live Snapshot', () => {
  it('are those the publishing code takes for live, in store order, without reading their audits', async () => {
    const rows: Record<string, string | number | null>[] = [
      { snapshot_slug: 'a', snapshot_url: 'https://x/a', audit: '{"findings":[]}', score: 10 },
      { snapshot_slug: 'b', snapshot_url: 'https://x/b', audit: '[]', score: 90 },
      { snapshot_slug: 'c', snapshot_url: '', audit: '{}', score: 20 },
      { snapshot_slug: '', snapshot_url: 'https://x/d', audit: '{}', score: 30 },
      { snapshot_slug: 'e', snapshot_url: null, audit: '{}', score: 40 },
      { snapshot_slug: 'f', snapshot_url: 'https://x/f', audit: 'not json', score: 50 },
      { snapshot_slug: 'g', snapshot_url: 'https://x/g', audit: '{}', score: 60, status: 'closed' },
      { snapshot_slug: 'h', snapshot_url: 'https://x/h', audit: '{}', score: 70, status: null, pitch_gallery: 'g1' },
      { snapshot_slug: 0, snapshot_url: 'https://x/i', audit: '{"a":1}', score: 70 },
      { snapshot_slug: 'j', snapshot_url: 'https://x/j', audit: null, score: 80 },
    ];
    for (const r of rows) await fx.addLead(r);
    const all = (await fx.handle.select<Record<string, unknown>>('SELECT * FROM leads ORDER BY score DESC, created_at DESC')).map(fx.leads.rowToLead);
    const live = all.filter((l) => !!l.snapshotSlug && !!l.snapshotUrl && !!l.audit);
    const cases: [string, (l: (typeof all)[number]) => boolean][] = [
      ['', () => true],
      ["IFNULL(status, 'new') <> 'closed'", (l) => l.status !== 'closed'],
      ["IFNULL(pitch_gallery, '') <> ''", (l) => !!l.pitchGallery],
    ];
    for (const [and, keep] of cases) {
      const from = fx.fake.calls.length;
      const got = await fx.leads.liveSnapshotLeads(and);
      expect(got, and).toEqual(live.filter(keep).map((l) => ({ id: l.id, slug: l.snapshotSlug })));
      for (const c of fx.fake.calls.slice(from)) expect(String(c.args.query)).not.toMatch(/SELECT \*|SELECT[^]*\baudit\b[^]*FROM/);
    }
    expect(live.length).toBeGreaterThan(2);
  });
});
