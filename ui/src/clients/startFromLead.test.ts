import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clientsFixture, type ClientsFixture } from './testing/fixture';

let fx: ClientsFixture;
beforeEach(async () => {
  fx = await clientsFixture();
});
afterEach(() => {
  fx.fake.dispose();
});

const counts = async () =>
  Object.fromEntries(
    await Promise.all(['clients', 'projects', 'activity'].map(async (t) => [t, (await fx.ids(t)).length])),
  );

async function brief(leadId: string, submittedAt: string, data: Record<string, string>) {
  await fx.put('ostrel_answers', { id: `b-${submittedAt}`, lead_id: leadId, submitted_at: submittedAt, data: JSON.stringify(data) });
}

async function contact(leadId: string, n: number, more: Record<string, string>) {
  await fx.put('lead_contacts', { id: `c${n}`, lead_id: leadId, created_at: `2025-01-0${n}T00:00:00.000Z`, ...more });
}

describe('startProjectFromLead', () => {
  it('answers "Lead not found." for an unknown lead and writes nothing', async () => {
    const before = await counts();
    await expect(fx.clients.startProjectFromLead('nope', { email: 'a@b.c' })).rejects.toThrow('Lead not found.');
    expect(await counts()).toEqual(before);
  });

  // Each source only where it should win: the option, then the newest brief, then the lead, then a contact.
  const cases = [
    {
      name: 'the options win',
      options: { email: ' opt@x.test ', contactName: ' Opal ', phone: '111' },
      want: { email: 'opt@x.test', name: 'Opal', phone: '111' },
    },
    {
      name: 'then the newest brief',
      options: {},
      want: { email: 'new@brief.test', name: 'Nell', phone: '222' },
    },
    {
      name: 'then the lead, with the phone of the contact of that name before the lead phone',
      options: {},
      noBrief: true,
      want: { email: 'lead@x.test', name: 'Lena', phone: '555-lena' },
    },
    {
      name: 'then the first contact that has each',
      options: {},
      noBrief: true,
      bareLead: true,
      want: { email: 'second@x.test', name: 'First Contact', phone: '555-first' },
    },
  ];
  it.each(cases)('picks e-mail, name and phone: $name', async ({ options, noBrief, bareLead, want }) => {
    const leadId = await fx.addLead(
      bareLead ? { phone: '303-lead' } : { email: 'lead@x.test', contact_name: 'Lena', phone: '303-lead' },
    );
    if (!noBrief) {
      await brief(leadId, '2025-02-01T00:00:00.000Z', { email: 'old@brief.test', name: 'Olga', phone: '000' });
      await brief(leadId, '2025-03-01T00:00:00.000Z', { email: 'new@brief.test', name: 'Nell', phone: '222' });
    }
    await contact(leadId, 1, { name: 'First Contact', phone: '555-first' });
    await contact(leadId, 2, { name: 'LENA', email: 'second@x.test', phone: '555-lena' });

    const p = await fx.clients.startProjectFromLead(leadId, options);
    const client = await fx.clients.getClient(p.clientId);
    expect({ email: client!.email, name: client!.name, phone: client!.phone }).toEqual(want);
    expect(client!.leadId).toBe(leadId);
  });

  it('makes an event lead into a project named for the event, with its dates and venue', async () => {
    const event = { start: '2026-07-04', end: '2026-07-05', type: 'music festival', venue: 'Civic Park', organizer: 'Parks Dept', url: '', source: 'web', pastPhotosUrl: null, recurring: false };
    const leadId = await fx.addLead({
      name: 'Summer Sounds',
      address: '101 W 14th Ave, Denver, CO',
      industry: 'brewery',
      notes: 'x'.repeat(700),
      event: JSON.stringify(event),
      audit: JSON.stringify({ shootIdea: 'Crowd at golden hour' }),
    });
    const p = await fx.clients.startProjectFromLead(leadId, { note: 'Wants drone shots' });
    expect(p).toMatchObject({
      title: 'Summer Sounds',
      genre: 'concerts',
      status: 'inquiry',
      shootStart: '2026-07-04',
      shootEnd: '2026-07-05',
      location: 'Civic Park, 101 W 14th Ave, Denver, CO',
      notes: 'From the call: Wants drone shots\n\nShoot idea from the review: Crowd at golden hour',
      leadId,
    });
    const client = await fx.clients.getClient(p.clientId);
    expect(client).toMatchObject({ name: 'Parks Dept', company: 'Parks Dept', address: '', email: '' });
    expect(client!.notes).toBe('From the lead: ' + 'x'.repeat(600));
    const timeline = (await fx.clients.activityFor(p.id)).map((a) => [a.kind, a.text]);
    expect(timeline).toContainEqual(['lead', 'Started from the lead "Summer Sounds".']);
    expect(timeline).toContainEqual(['created', 'Project created.']);
    expect((await fx.leads.getLead(leadId))?.status).toBe('client');
  });

  it('gives other leads a " shoot" title at their address, and a blank location part is dropped', async () => {
    const leadId = await fx.addLead({ name: 'Blue Door Cafe', address: '5 Main St', industry: 'cafe' });
    const p = await fx.clients.startProjectFromLead(leadId);
    expect(p).toMatchObject({ title: 'Blue Door Cafe shoot', location: '5 Main St', genre: 'food', shootStart: null, shootEnd: null, notes: '' });
    const client = await fx.clients.getClient(p.clientId);
    expect(client).toMatchObject({ name: 'Blue Door Cafe', company: 'Blue Door Cafe', address: '5 Main St', notes: '' });

    const eventLead = await fx.addLead({ name: 'Gala', address: '', event: JSON.stringify({ start: '2026-09-01T18:00:00.000Z', end: null, type: 'gala', venue: 'The Hall', organizer: '' }) });
    expect((await fx.clients.startProjectFromLead(eventLead)).location).toBe('The Hall');
  });

  it('reuses the client of a matching contact e-mail and keeps a lead link it already has', async () => {
    const linked = await fx.clients.createClient({ name: 'Kim', email: 'kim@x.test', leadId: 'earlier-lead' });
    const unlinked = await fx.clients.createClient({ name: 'Lou', email: 'lou@x.test' });
    const first = await fx.addLead({});
    await contact(first, 1, { name: 'Kim', email: 'KIM@x.test' });
    const second = await fx.addLead({ email: 'lou@x.test' });

    expect((await fx.clients.startProjectFromLead(first)).clientId).toBe(linked.id);
    expect((await fx.clients.startProjectFromLead(second)).clientId).toBe(unlinked.id);
    expect((await fx.clients.getClient(linked.id))?.leadId).toBe('earlier-lead');
    expect((await fx.clients.getClient(unlinked.id))?.leadId).toBe(second);
    expect((await fx.ids('clients')).length).toBe(2);
  });
});
