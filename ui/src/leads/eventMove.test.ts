import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { CLAUDE_KEY, MESSAGES, claudeJson } from './testing/claude';
import { eventChangeLabel, normEventChange } from './eventMove';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const EVENT = {
  start: '2026-06-14T19:00',
  end: '2026-06-14T23:00',
  type: 'concert',
  venue: 'The Loft',
  organizer: 'Night Owls',
  url: 'https://example.com/e',
  source: 'ticketing',
  pastPhotosUrl: null,
  recurring: true,
};

const insert = (table: string, row: Record<string, string | number | null>) => {
  const keys = Object.keys(row);
  return fx!.handle.execute(
    `INSERT INTO ${table} (${keys.map((k) => `"${k}"`).join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
    keys.map((k) => row[k]),
  );
};

async function setUp(lead: Record<string, string | number | null> = {}) {
  fx = await servicesFixture({ secrets: { claude_api_key: CLAUDE_KEY }, settings: { timezone: 'America/Denver' } });
  await insert('leads', {
    id: 'L1',
    name: 'Loft Night',
    address: '1 Main St, Denver',
    event: JSON.stringify(EVENT),
    notes: '',
    created_at: 'x',
    updated_at: 'x',
    ...lead,
  });
  const mod = await import('./eventMove');
  // Clients register how a move takes the lead's projects along.
  await import('../clients');
  const store = await import('./store');
  return { ...mod, lead: async () => (await store.getLead('L1'))! };
}

describe('normEventChange and eventChangeLabel', () => {
  it.each([
    [{ date: '2026-07-10', start: '7:05pm', end: '23:00', venue: '  The Barn ', address: ' 2 Elm ' }, { date: '2026-07-10', start: '07:05', end: '23:00', venue: 'The Barn', address: '2 Elm' }],
    [{ date: 'July 10', start: '25:00', venue: '' }, null],
    [{ end: '23:00' }, null],
    [{ start: '9:30' }, { date: '', start: '09:30', end: '', venue: '', address: '' }],
    ['2026-07-10', null],
    [{ venue: 'x'.repeat(200) }, { date: '', start: '', end: '', venue: 'x'.repeat(160), address: '' }],
  ])('%j cleans to %j', (value, want) => {
    expect(normEventChange(value)).toEqual(want);
  });

  it.each([
    [{ date: '', start: '12:00', end: '', venue: '' }, '12 PM'],
    [{ date: '', start: '00:00', end: '', venue: '' }, '12 AM'],
    [{ date: '', start: '19:00', end: '23:00', venue: '' }, '7 to 11 PM'],
    [{ date: '', start: '11:30', end: '13:00', venue: '' }, '11:30 AM to 1 PM'],
    [{ date: '2026-07-10', start: '', end: '', venue: 'The Barn' }, 'Friday, July 10, at The Barn'],
    [{ date: '', start: '', end: '', venue: 'The Barn' }, 'at The Barn'],
  ])('%j reads "%s"', (change, want) => {
    expect(eventChangeLabel(change)).toBe(want);
  });
});

describe('moveEvent', () => {
  it.each([
    ['a new date drops both times', { date: '2026-07-10' }, '2026-07-10', '2026-07-10', 'The Loft', '1 Main St, Denver', 'Moved to Friday, July 10, at The Loft.'],
    ['a new start alone keeps the date and drops the end', { start: '20:00' }, '2026-06-14T20:00', null, 'The Loft', '1 Main St, Denver', 'Moved to Sunday, June 14, 8 PM, at The Loft.'],
    ['22:00 to 01:00 ends the next day', { date: '2026-07-10', start: '22:00', end: '01:00' }, '2026-07-10T22:00', '2026-07-11T01:00', 'The Loft', '1 Main St, Denver', 'Moved to Friday, July 10, 10 PM to 1 AM, at The Loft.'],
    ['a new venue without an address clears it', { venue: 'Red Barn' }, '2026-06-14T19:00', '2026-06-14T23:00', 'Red Barn', '', 'Moved to Sunday, June 14, 7 to 11 PM, at Red Barn.'],
  ])('%s', async (_name, given, start, end, venue, address, note) => {
    const m = await setUp();
    const change = normEventChange(given)!;
    const moved = await m.moveEvent('L1', change);
    expect(moved).toEqual({ note, clashes: [], republished: false, projectMoved: false });
    const lead = await m.lead();
    expect(lead.event).toEqual({ ...EVENT, start, end, venue });
    expect(lead.address).toBe(address);
  });

  it('writes the note line once for the same move twice, and refuses a lead or a date it lacks', async () => {
    const m = await setUp({ id: 'L1' });
    await insert('leads', { id: 'L2', name: 'Plain', created_at: 'x', updated_at: 'x' });
    const change = normEventChange({ date: '2026-07-10' })!;
    await m.moveEvent('L1', change);
    await m.moveEvent('L1', change);
    const lines = (await m.lead()).notes.split('\n');
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\d{4}-\d{2}-\d{2}: Moved to Friday, July 10, at The Loft\.$/);
    await expect(m.moveEvent('nope', change)).rejects.toThrow('Lead not found.');
    await expect(m.moveEvent('L2', normEventChange({ venue: 'Hall' })!)).rejects.toThrow("There's no date to move this to yet.");
  });

  it('moves open projects, rewords the audit, and a failing booking move or AI answer never undoes the move', async () => {
    const audit = { summary: 'Sunday at The Loft, in the Blue Room.', quickWin: 'Shoot the line.', shootIdea: '', shotIdeas: ['Door'], findings: [{ check: 'hero', severity: 'high', observation: 'Old photo from the Loft stage.' }] };
    const m = await setUp({ audit: JSON.stringify(audit) });
    await insert('clients', { id: 'C1', name: 'Ann', created_at: 'x', updated_at: 'x' });
    await insert('projects', { id: 'P1', client_id: 'C1', lead_id: 'L1', title: 'Loft Night', status: 'booked', shoot_start: EVENT.start, shoot_end: EVENT.end, slug: 's1', created_at: 'x', updated_at: 'x' });
    await insert('projects', { id: 'P2', client_id: 'C1', lead_id: 'L1', title: 'Old', status: 'lost', shoot_start: EVENT.start, slug: 's2', created_at: 'x', updated_at: 'x' });
    fx!.http.on('POST', MESSAGES, claudeJson({ summary: 'Friday at Red Barn.', quickWin: '', shootIdea: '', shotIdeas: ['Barn door'], findings: ['Old photo.'] }), { status: 500, body: { error: { message: 'down' } } });

    const moved = await m.moveEvent('L1', normEventChange({ date: '2026-07-10', start: '18:00', venue: 'Red Barn', address: '9 Farm Rd' })!);
    expect(moved.projectMoved).toBe(true);
    const ask = fx!.http.requestsTo('POST', MESSAGES)[0].json<{ model: string; max_tokens: number; messages: { content: string }[] }>();
    expect(ask.model).toBe('claude-haiku-5-5');
    expect(ask.max_tokens).toBe(2500);
    expect(JSON.stringify(ask.messages)).toContain('Earlier listing: 2026-06-14T19:00 at The Loft\\nNow: Friday, July 10, 6 PM, at Red Barn (2026-07-10T18:00)');
    const lead = await m.lead();
    expect(lead.audit).toMatchObject({ summary: 'Friday at Red Barn.', quickWin: 'Shoot the line.', shotIdeas: ['Barn door'], findings: [{ check: 'hero', observation: 'Old photo.' }] });

    const [p1] = await fx!.handle.select<Record<string, string>>("SELECT * FROM projects WHERE id = 'P1'");
    expect([p1.shoot_start, p1.shoot_end, p1.location]).toEqual(['2026-07-10T18:00', null, 'Red Barn, 9 Farm Rd']);
    const [p2] = await fx!.handle.select<Record<string, string>>("SELECT * FROM projects WHERE id = 'P2'");
    expect(p2.shoot_start).toBe(EVENT.start);
    const acts = await fx!.handle.select<Record<string, string>>("SELECT kind, text FROM activity WHERE project_id = 'P1' AND kind = 'moved'");
    expect(acts).toEqual([{ kind: 'moved', text: moved.note }]);

    // The second answer fails: the move still stands.
    const again = await m.moveEvent('L1', normEventChange({ date: '2026-07-11' })!);
    expect(again.note).toBe('Moved to Saturday, July 11, at Red Barn.');
    expect((await m.lead()).event?.start).toBe('2026-07-11');
  });
});

describe('dayClashes', () => {
  it('names bookings and other shoots that day, never the lead’s own project’s booking', async () => {
    const m = await setUp();
    await insert('clients', { id: 'C1', name: 'Ann', created_at: 'x', updated_at: 'x' });
    const project = (id: string, leadId: string | null, title: string, start: string, status = 'booked') =>
      insert('projects', { id, client_id: 'C1', lead_id: leadId, title, status, shoot_start: start, slug: id, created_at: 'x', updated_at: 'x' });
    const booking = (id: string, projectId: string | null, title: string, start: string, status = 'confirmed', name = '') =>
      insert('bookings', { id, project_id: projectId, title, name, start, end: start, status, created_at: 'x' });
    await project('OWN', 'L1', 'Loft Night', '2026-07-10T19:00');
    await project('OTHER', 'L9', 'Smith wedding', '2026-07-10T10:00');
    await project('BARE', null, 'Harbor menu', '2026-07-10');
    await project('DONE', 'L8', 'Finished', '2026-07-10T09:00', 'complete');
    await project('NEXT', 'L7', 'Next day', '2026-07-11T09:00');
    await booking('B1', 'OWN', 'Loft Night', '2026-07-10T19:00');
    await booking('B2', 'OTHER', 'Smith wedding', '2026-07-10T10:00');
    // 03:30 UTC on the 11th is the evening of the 10th in Denver.
    await booking('B3', null, '', '2026-07-11T03:30:00.000Z', 'confirmed', 'Dee Park');
    await booking('B4', null, 'Cancelled call', '2026-07-10T12:00', 'cancelled');
    await booking('B5', null, '', '2026-07-10T08:15');

    expect(await m.dayClashes('2026-07-10', 'L1')).toEqual([
      'A booking at 8:15 AM',
      'Smith wedding at 10:00 AM',
      'Dee Park at 9:30 PM',
      'The Harbor menu shoot',
    ]);
  });
});
