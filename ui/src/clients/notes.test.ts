import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { CLAUDE_KEY, MESSAGES, claudeJson } from '../leads/testing/claude';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const insert = (table: string, row: Record<string, string | number | null>) => {
  const keys = Object.keys(row);
  return fx!.handle.execute(
    `INSERT INTO ${table} (${keys.map((k) => `"${k}"`).join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
    keys.map((k) => row[k]),
  );
};

const EVENT = { start: '2026-06-14T19:00', end: '2026-06-14T23:00', type: 'concert', venue: 'The Loft', organizer: 'Night Owls', url: '', source: 'manual', pastPhotosUrl: null, recurring: false };

const reading = (over: Record<string, unknown> = {}) => ({
  summary: 'Ann called; they want to go ahead.',
  next_step: 'Send a proposal.',
  event_change: {},
  contacts: [],
  status: 'client',
  going_ahead: true,
  ...over,
});

async function setUp() {
  fx = await servicesFixture({ secrets: { claude_api_key: CLAUDE_KEY }, settings: { timezone: 'America/Denver' } });
  await insert('leads', { id: 'L1', name: 'Loft Night', contact_name: 'Ann Lee', email: 'ann@loft.test', status: 'sent', event: JSON.stringify(EVENT), notes: '', created_at: 'x', updated_at: 'x' });
  const notes = await import('./notes');
  const store = await import('../leads/store');
  const contacts = await import('../leads/contacts');
  return { ...notes, lead: async () => (await store.getLead('L1'))!, contacts: () => contacts.listContacts('L1') };
}

const asks = () => fx!.http.requestsTo('POST', MESSAGES).map((r) => r.json<{ model: string; max_tokens: number; system: string; messages: { content: string }[] }>());

describe('addNote', () => {
  it('reads a note on a lead with what the program knows, and keeps only a change that differs from the listing', async () => {
    const n = await setUp();
    await insert('lead_contacts', { id: 'c1', lead_id: 'L1', name: 'Raj', role: 'Booker', email: 'raj@loft.test', phone: '', source: 'manual', created_at: 'x' });
    fx!.http.on(
      'POST',
      MESSAGES,
      claudeJson(reading({ event_change: { date: '2026-06-14', start: '19:00', venue: 'the loft' }, contacts: [{ name: ' Dee ', role: '', email: 'DEE@X.TEST', phone: '' }, { name: '', email: '', phone: '' }], status: 'maybe', going_ahead: 'yes' })),
    );
    const note = await n.addNote({ leadId: 'L1', kind: 'call', at: '2026-06-05T15:00:00.000Z', body: '  Ann says yes.  ' });
    const [ask] = asks();
    expect(ask.model).toBe('claude-haiku-5-5');
    expect(ask.max_tokens).toBe(900);
    expect(ask.messages[0].content).toBe(
      'Note date: 2026-06-05 (America/Denver)\nKind: call\nLead: Loft Night (contact: Ann Lee)\nEvent as listed: 2026-06-14T19:00 to 2026-06-14T23:00 at The Loft\nPeople saved: Raj, Booker, raj@loft.test\n\nAnn says yes.',
    );
    expect(note.body).toBe('Ann says yes.');
    expect(note.summary).toBe('Ann called; they want to go ahead.');
    expect(note.parsed).toEqual({ summary: 'Ann called; they want to go ahead.', nextStep: 'Send a proposal.', eventChange: null, contacts: [{ name: 'Dee', role: '', email: 'dee@x.test', phone: '' }], status: '', goingAhead: false });
    expect((await n.proposeNoteActions(note)).eventChange).toBeNull();
  });

  it('refuses an empty note; a failed reading leaves it saved and unread with only the kind-based status proposed', async () => {
    const n = await setUp();
    await expect(n.addNote({ leadId: 'L1', kind: 'call', body: '   ' })).rejects.toThrow('Write what was said first.');
    fx!.http.on('POST', MESSAGES, { status: 400, body: { error: { message: 'bad request' } } });
    const note = await n.addNote({ leadId: 'L1', kind: 'meeting', body: 'Met at the bar.' });
    expect([note.summary, note.parsed, note.applied]).toEqual(['', null, '']);
    expect(await n.proposeNoteActions(note)).toEqual({ status: 'replied', eventChange: null, contacts: [], stopFollowUps: true, clearReplies: false, makeClient: false });
    expect((await n.listNotes({ leadId: 'L1' })).map((x) => x.id)).toEqual([note.id]);
  });

  it('stores a note on a project in its activity and never asks the AI', async () => {
    const n = await setUp();
    await insert('clients', { id: 'C1', name: 'Ann', created_at: 'x', updated_at: 'x' });
    await insert('projects', { id: 'P1', client_id: 'C1', title: 'Shoot', slug: 's', created_at: 'x', updated_at: 'x' });
    const note = await n.addNote({ projectId: 'P1', kind: 'text', body: 'Running 10 minutes late' });
    expect(note.projectId).toBe('P1');
    expect(asks()).toHaveLength(0);
    const acts = await fx!.handle.select("SELECT kind, text FROM activity WHERE project_id = 'P1'");
    expect(acts).toEqual([{ kind: 'note', text: 'Text: Running 10 minutes late' }]);
    await expect(n.applyNote(note.id, await n.proposeNoteActions(note))).rejects.toThrow("This note isn't on a lead.");
    await expect(n.applyNote('missing', await n.proposeNoteActions(note))).rejects.toThrow('Note not found.');
  });
});

describe('applyNote', () => {
  it('withdraws drafts, clears replies, saves new people but not the known contact, moves the event and notes it', async () => {
    const n = await setUp();
    await insert('drafts', { id: 'd1', lead_id: 'L1', subject: 's', body: 'b', original_subject: 's', original_body: 'b', status: 'pending', created_at: 'x' });
    await insert('drafts', { id: 'd2', lead_id: 'L1', subject: 's', body: 'b', original_subject: 's', original_body: 'b', status: 'sent', created_at: 'x' });
    await insert('replies', { id: 'r1', lead_id: 'L1', message_id: 'm1', kind: 'question', handled: 0, draft_body: 'Hi', created_at: 'x' });
    fx!.http.on(
      'POST',
      MESSAGES,
      claudeJson(reading({ summary: 'Moved to the 20th; Bo runs the door.', status: 'call', going_ahead: false, event_change: { date: '2026-06-20' }, contacts: [{ name: 'ann lee' }, { name: 'Bo', role: 'Door', phone: '555-0101' }] })),
    );
    // 8:30 in the evening of the 5th here is the 6th in UTC.
    const note = await n.addNote({ leadId: 'L1', kind: 'text', at: '2026-06-06T02:30:00.000Z', body: 'Texted with Ann.' });
    const actions = await n.proposeNoteActions(note);
    expect(actions).toMatchObject({ status: 'call', stopFollowUps: true, clearReplies: true, makeClient: false, eventChange: { date: '2026-06-20' } });

    const result = await n.applyNote(note.id, actions);
    expect(result.done).toEqual([
      'Saved Bo.',
      'Withdrew 1 queued email.',
      'Marked 1 open reply as handled.',
      'Moved to Saturday, June 20, at The Loft.',
      'Moved the lead to call booked.',
    ]);
    expect((await n.contacts()).map((c) => [c.name, c.source])).toEqual([['Bo', 'call']]);
    const drafts = await fx!.handle.select("SELECT id, status, error FROM drafts ORDER BY id");
    expect(drafts).toEqual([
      { id: 'd1', status: 'rejected', error: 'Withdrawn: you spoke by text on 2026-06-05.' },
      { id: 'd2', status: 'sent', error: '' },
    ]);
    expect(await fx!.handle.select("SELECT handled, draft_body FROM replies")).toEqual([{ handled: 1, draft_body: '' }]);
    const lead = await n.lead();
    expect(lead.status).toBe('call');
    expect(lead.event?.start).toBe('2026-06-20');
    expect(lead.notes.split('\n').at(-1)).toBe('2026-06-05 text: Moved to the 20th; Bo runs the door.');
    expect((await n.listNotes({ leadId: 'L1' }))[0].applied).toBe(result.done.join(' '));
  });

  it('starts the project when they go ahead, and offers it no more once a project exists', async () => {
    const n = await setUp();
    fx!.http.on('POST', MESSAGES, claudeJson(reading({ contacts: [{ name: 'Ann Lee', role: 'Owner', phone: '555-0199' }] })));
    const note = await n.addNote({ leadId: 'L1', kind: 'call', body: 'Ann wants a quote.' });
    const actions = await n.proposeNoteActions(note);
    expect(actions.makeClient).toBe(true);
    const result = await n.applyNote(note.id, { ...actions, contacts: actions.contacts });
    expect(result.done).toContain('Started the project "Loft Night".');
    const [project] = await fx!.handle.select<Record<string, string>>('SELECT id, lead_id FROM projects');
    expect(result.projectId).toBe(project.id);
    const [client] = await fx!.handle.select<Record<string, string>>('SELECT name, phone FROM clients');
    expect(client).toEqual({ name: 'Ann Lee', phone: '555-0199' });
    expect((await n.listNotes({ leadId: 'L1' }))[0].projectId).toBe(project.id);

    const second = await n.addNote({ leadId: 'L1', kind: 'call', body: 'Ann confirms.' });
    expect((await n.proposeNoteActions(second)).makeClient).toBe(false);
  });

  it('stops at the first failing step and keeps what was done', async () => {
    const n = await setUp();
    await insert('leads', { id: 'L2', name: 'No date', created_at: 'x', updated_at: 'x' });
    await insert('drafts', { id: 'd1', lead_id: 'L2', subject: 's', body: 'b', original_subject: 's', original_body: 'b', status: 'pending', created_at: 'x' });
    fx!.http.on('POST', MESSAGES, { status: 400, body: { error: { message: 'no' } } });
    const note = await n.addNote({ leadId: 'L2', kind: 'call', body: 'They moved rooms.' });
    const actions = { ...(await n.proposeNoteActions(note)), eventChange: { date: '', start: '', end: '', venue: 'Back room', address: '' } };
    await expect(n.applyNote(note.id, actions)).rejects.toThrow("There's no date to move this to yet.");
    expect(await fx!.handle.select("SELECT status FROM drafts")).toEqual([{ status: 'rejected' }]);
    expect((await n.listNotes({ leadId: 'L2' }))[0].applied).toBe('');
  });
});
