import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { leadsFixture, type LeadsFixture } from './testing/fixture';

let fx: LeadsFixture;
beforeEach(async () => {
  fx = await leadsFixture();
});
afterEach(() => fx.fake.dispose());

const send = (leadId: string) =>
  fx.handle.execute("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ($1, $2, 'x@y.z', 's', 'now')", [`s-${leadId}`, leadId]);
const entry = async (value: string) =>
  (await fx.handle.select<{ kind: string; reason: string }>('SELECT kind, reason FROM suppression WHERE value = $1', [value]))[0];
const ids = async () => (await fx.leads.listLeads()).map((l) => l.id).sort();

describe('generic values', () => {
  it.each([
    ['tba', true],
    ['variousartists', true],
    ['gmail.com', true],
    ['mail.yahoo.com', true],
    ['bluedoor.wixsite.com', true],
    ['notgmail.com', false],
    ['ann@gmail.com', false],
    ['bluedoor.com', false],
  ])('%s generic: %s', (value, generic) => {
    expect(fx.leads.isGenericValue(value)).toBe(generic);
  });

  it('lists 17 placeholder names and 47 shared hosts', () => {
    expect(fx.leads.SHARED_MAIL_HOSTS).toHaveLength(47);
    expect(new Set(fx.leads.SHARED_MAIL_HOSTS).size).toBe(47);
    expect(fx.leads.isGenericName('aegpresents')).toBe(true);
    expect(fx.leads.isGenericName('bluedoor')).toBe(false);
  });
});

describe('suppress', () => {
  // [stored reason, new reason, reason kept]
  it.each([
    ['Pitched 2026-01-01', 'Unsubscribed', 'Unsubscribed'],
    ['Pitched 2026-01-01', 'Bounced 2026-02-01', 'Bounced 2026-02-01'],
    ['Added by hand', 'unsubscribed by reply 2026-02-01', 'unsubscribed by reply 2026-02-01'],
    ['Unsubscribed', 'Pitched 2026-02-01', 'Unsubscribed'],
    ['Unsubscribed', 'Bounced 2026-02-01', 'Unsubscribed'],
    ['unsubscribed by reply 2026-01-01', 'Unsubscribed from Mailchimp newsletter 2026-02-01', 'unsubscribed by reply 2026-01-01'],
    ['Bounced 2026-01-01', 'Imported', 'Bounced 2026-01-01'],
    ['Imported', 'Pitched 2026-02-01', 'Imported'],
  ])('stored %s, then %s: keeps %s', async (first, second, kept) => {
    await fx.leads.suppress(' Ann@Example.COM ', 'email', first);
    await fx.leads.suppress('ann@example.com', 'domain', second);
    expect(await entry('ann@example.com')).toEqual({ kind: 'email', reason: kept });
  });

  it('ignores an empty value and lists newest first', async () => {
    await fx.leads.suppress('  ', 'email', 'Imported');
    await fx.leads.suppress('a.com', 'domain', 'Imported');
    // The clock moves on, so the next entry is the newer one.
    await new Promise((r) => setTimeout(r, 5));
    await fx.leads.suppress('b.com', 'domain', '');
    expect((await fx.leads.listSuppression()).map((e) => [e.value, e.reason])).toEqual([['b.com', ''], ['a.com', 'Imported']]);
    await fx.leads.unsuppress('B.COM');
    expect((await fx.leads.listSuppression()).map((e) => e.value)).toEqual(['a.com']);
  });

  it('removes the matching leads its reason asks to remove', async () => {
    const byEmail = await fx.addLead({ email: 'Owner@BlueDoor.com' });
    const byDomain = await fx.addLead({ domain: 'bluedoor.com' });
    const byName = await fx.addLead({ name: 'Blue Door!' });
    const byOrganizer = await fx.addLead({ event: JSON.stringify({ start: '2026-06-01', organizer: 'Blue-Door' }) });
    const client = await fx.addLead({ domain: 'bluedoor.com', status: 'client' });
    const project = await fx.addLead({ domain: 'bluedoor.com' });
    await fx.handle.execute("INSERT INTO projects (id, client_id, lead_id, title, slug, created_at, updated_at) VALUES ('p1', 'c1', $1, 't', 's', 'now', 'now')", [project]);
    const other = await fx.addLead({ domain: 'reddoor.com', snapshot_slug: 'keep' });
    for (const id of [byEmail, byDomain]) {
      await fx.handle.execute("INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, created_at) VALUES ($1, $2, 's', 'b', 's', 'b', 'now')", [`d${id}`, id]);
      await fx.handle.execute("INSERT INTO batch_items (id, batch_id, lead_id, facts, emails) VALUES ($1, 'b', $2, '{}', '[]')", [`b${id}`, id]);
    }
    await fx.leads.suppress('bluedoor.com', 'domain', 'Imported');
    expect(await ids()).toEqual([byName, byOrganizer, client, project, other].sort());
    await fx.leads.suppress('bluedoor', 'name', 'Added by hand');
    expect(await ids()).toEqual([client, project, other].sort());
    expect(await fx.handle.select('SELECT * FROM drafts')).toEqual([]);
    expect(await fx.handle.select('SELECT * FROM batch_items')).toEqual([]);
  });

  it('with a Pitched reason removes only leads never sent to; other reasons only block', async () => {
    const sent = await fx.addLead({ domain: 'bluedoor.com' });
    const unsent = await fx.addLead({ domain: 'bluedoor.com' });
    await send(sent);
    await fx.leads.suppress('bluedoor.com', 'domain', 'Bounced 2026-01-01');
    await fx.leads.suppress('bluedoor.com', 'domain', 'Whatever');
    expect(await ids()).toEqual([sent, unsent].sort());
    await fx.leads.suppress('bluedoor.com', 'domain', 'Pitched 2026-01-01');
    expect(await ids()).toEqual([sent]);
  });

  it('keeps the Unsubscribed entry and still removes the unpitched leads of a Pitched value', async () => {
    await fx.leads.suppress('bluedoor.com', 'domain', 'Unsubscribed');
    const sent = await fx.addLead({ domain: 'bluedoor.com' });
    await fx.addLead({ domain: 'bluedoor.com' });
    await send(sent);
    await fx.leads.suppress('bluedoor.com', 'domain', 'Pitched 2026-02-01');
    expect(await entry('bluedoor.com')).toMatchObject({ reason: 'Unsubscribed' });
    expect(await ids()).toEqual([sent]);
  });

  it('stores a free-mail domain or a two-letter value but removes nothing for it', async () => {
    await fx.addLead({ email: 'ann@gmail.com', domain: 'gmail.com' });
    await fx.addLead({ name: 'AB', domain: 'ab' });
    await fx.leads.suppress('gmail.com', 'domain', 'Imported');
    await fx.leads.suppress('ab', 'name', 'Imported');
    expect(await ids()).toHaveLength(2);
    expect((await fx.leads.listSuppression()).map((e) => e.value).sort()).toEqual(['ab', 'gmail.com']);
  });
});

describe('sweepOptedOut', () => {
  it('applies every entry by its reason in one pass', async () => {
    const a = await fx.addLead({ email: 'a@one.com' });
    const b = await fx.addLead({ domain: 'two.com' });
    const bSent = await fx.addLead({ domain: 'two.com' });
    const c = await fx.addLead({ name: 'Three' });
    const d = await fx.addLead({ domain: 'four.com' });
    const free = await fx.addLead({ email: 'x@gmail.com' });
    const tba = await fx.addLead({ event: '{"organizer":"TBA"}' });
    await send(bSent);
    const rows: [string, string][] = [
      ['a@one.com', 'Unsubscribed'],
      ['two.com', 'Pitched 2026-01-01'],
      ['three', 'imported'],
      ['four.com', 'Bounced 2026-01-01'],
      ['gmail.com', 'Imported'],
      ['tba', 'Imported'],
    ];
    for (const [value, reason] of rows) {
      await fx.handle.execute("INSERT INTO suppression (value, kind, reason, created_at) VALUES ($1, 'x', $2, 'now')", [value, reason]);
    }
    expect(await fx.leads.sweepOptedOut()).toBe(3);
    expect(await ids()).toEqual([bSent, d, free, tba].sort());
    expect(await ids()).not.toContain(a);
    expect(await ids()).not.toContain(b);
    expect(await ids()).not.toContain(c);
    expect(await fx.leads.sweepOptedOut()).toBe(0);
  });

  it('counts a lead matched by several entries once', async () => {
    await fx.addLead({ email: 'a@one.com', domain: 'one.com', name: 'One' });
    for (const v of ['a@one.com', 'one.com', 'one']) await fx.leads.suppress(v, 'x', 'Bounced');
    for (const v of ['a@one.com', 'one.com', 'one']) {
      await fx.handle.execute("UPDATE suppression SET reason = 'Imported' WHERE value = $1", [v]);
    }
    expect(await fx.leads.sweepOptedOut()).toBe(1);
  });
});

describe('suppressionHit', () => {
  it('answers the first listed value with its reason, skipping short and generic values', async () => {
    await fx.leads.suppress('ab', 'name', 'Imported');
    await fx.leads.suppress('gmail.com', 'domain', 'Imported');
    await fx.leads.suppress('bluedoor', 'name', '');
    expect(await fx.leads.suppressionHit(['AB', 'gmail.com', ' BlueDoor '])).toBe('bluedoor (do-not-contact)');
    expect(await fx.leads.suppressionHit(['ab', 'gmail.com', ''])).toBeNull();
  });
});

describe('blockedReason', () => {
  const lead = (more: Record<string, unknown> = {}) => ({ id: 'L', email: '', domain: '', name: '', event: null, ...more });
  const list = (value: string, reason: string) =>
    fx.handle.execute("INSERT INTO suppression (value, kind, reason, created_at) VALUES ($1, 'x', $2, 'now')", [value, reason]);

  it.each([
    { what: 'e-mail', lead: { email: 'Ann@BlueDoor.com' }, listed: ['ann@bluedoor.com', 'Unsubscribed'], pitch: 'On the do-not-contact list (Unsubscribed).' },
    { what: 'domain', lead: { domain: 'bluedoor.com' }, listed: ['bluedoor.com', 'Imported'], pitch: 'On the do-not-contact list (Imported).' },
    { what: 'e-mail host, shared hosts included', lead: { email: 'ann@gmail.com' }, listed: ['gmail.com', 'Imported'], pitch: 'On the do-not-contact list (Imported).' },
    { what: 'name', lead: { name: 'Blue Door' }, listed: ['bluedoor', ''], pitch: 'On the do-not-contact list (bluedoor).' },
    { what: 'organizer', lead: { event: { organizer: 'Jazz Promo' } }, listed: ['jazzpromo', 'Bounced 2026-01-01'], pitch: 'On the do-not-contact list (Bounced 2026-01-01).', follow: 'On the do-not-contact list (Bounced 2026-01-01).' },
    { what: 'placeholder organizer', lead: { event: { organizer: 'TBA' } }, listed: ['tba', 'Imported'], pitch: null },
    { what: 'Pitched entry', lead: { domain: 'bluedoor.com' }, listed: ['bluedoor.com', 'Pitched 2026-01-01'], pitch: 'On the do-not-contact list (Pitched 2026-01-01).', follow: null },
    { what: 'lower-case pitched is not passed over', lead: { domain: 'bluedoor.com' }, listed: ['bluedoor.com', 'pitched by hand'], pitch: 'On the do-not-contact list (pitched by hand).', follow: 'On the do-not-contact list (pitched by hand).' },
  ])('$what', async (c) => {
    await list(c.listed[0], c.listed[1]);
    expect(await fx.leads.blockedReason(lead(c.lead))).toBe(c.pitch);
    // A hit blocks a follow-up as well, unless the case says otherwise.
    expect(await fx.leads.blockedReason(lead(c.lead), { followUp: true })).toBe('follow' in c ? c.follow : c.pitch);
  });

  it('checks the values in order: e-mail before domain before name', async () => {
    await list('bluedoor', 'Added by hand');
    await list('bluedoor.com', 'Imported');
    await list('ann@bluedoor.com', 'Unsubscribed');
    const l = lead({ email: 'ann@bluedoor.com', domain: 'bluedoor.com', name: 'Blue Door' });
    expect(await fx.leads.blockedReason(l)).toBe('On the do-not-contact list (Unsubscribed).');
    await fx.leads.unsuppress('ann@bluedoor.com');
    expect(await fx.leads.blockedReason(l)).toBe('On the do-not-contact list (Imported).');
  });

  it('refuses a second first pitch to the lead or its website, never a follow-up', async () => {
    const pitched = await fx.addLead({ domain: 'bluedoor.com' });
    const sibling = await fx.addLead({ domain: 'bluedoor.com' });
    const noSite = await fx.addLead({});
    await list('bluedoor.com', 'Pitched 2026-01-01');
    await send(pitched);
    await send('another-lead-without-site');
    const l = (id: string) => lead({ id, domain: id === noSite ? '' : 'bluedoor.com' });
    expect(await fx.leads.blockedReason(l(pitched), { followUp: true })).toBeNull();
    await fx.leads.unsuppress('bluedoor.com');
    expect(await fx.leads.blockedReason(l(pitched))).toBe(
      'Already pitched. TOLVANDREKSA sends one thread per business; any follow-ups come from the approval queue.',
    );
    expect(await fx.leads.blockedReason(l(sibling))).toBe('Another lead with this website was already pitched.');
    expect(await fx.leads.blockedReason(l(noSite))).toBeNull();
  });
});
