// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { DEFAULTS, type Settings } from '../store/settings';
import { servicesFixture, type ServicesFixture } from '../testing';
import { callWays, callWaysLabel, locationLink, wayLocation, type CallWay } from './calls';
import { sessionSlug } from './sessionTypes';

let f: ServicesFixture | null = null;
afterEach(() => {
  f?.dispose();
  f = null;
});

async function setUp() {
  f = await servicesFixture();
  const types = await import('./sessionTypes');
  const calls = await import('./calls');
  let events = 0;
  window.addEventListener(types.SESSION_TYPES_CHANGED, () => events++);
  return { f, types, calls, events: () => events };
}

describe('session types', () => {
  it.each([
    ['Mini Session!', /^mini-session-[a-km-z2-9]{4}$/],
    ['  Été · Family & Friends  ', /^t-family-friends-[a-km-z2-9]{4}$/],
    ['!!!', /^session-[a-km-z2-9]{4}$/],
    ['A very long name for a session that goes on', /^a-very-long-name-for-a-session-t-[a-km-z2-9]{4}$/],
  ])('%s gets a slug like %s', (name, slug) => {
    expect(sessionSlug(name)).toMatch(slug);
  });

  it('a new type gets the defaults; a save changes only the fields given; a removed one leaves the list', async () => {
    const { f, types, events } = await setUp();
    const call = await types.saveSessionType({ name: '  Discovery call ' });
    const shoot = await types.saveSessionType({ name: 'Wedding', kind: 'shoot', durationMin: 480, bufferMin: 0, public: true, location: 'On location' });
    expect(events()).toBe(2);
    expect(await types.listSessionTypes()).toMatchObject([
      { id: call, name: 'Discovery call', durationMin: 60, bufferMin: 30, kind: 'meeting', public: false, active: true, location: '' },
      { id: shoot, name: 'Wedding', durationMin: 480, bufferMin: 0, kind: 'shoot', public: true, location: 'On location' },
    ]);
    const slug = (await types.getSessionType(call))!.slug;

    await types.saveSessionType({ id: call, name: 'Intro call', durationMin: 15 });
    expect(await types.getSessionType(call)).toMatchObject({ name: 'Intro call', durationMin: 15, bufferMin: 30, slug });

    await types.deleteSessionType(shoot);
    expect(events()).toBe(4);
    expect((await types.listSessionTypes()).map((t) => t.id)).toEqual([call]);
    expect((await types.listSessionTypes(true)).map((t) => [t.id, t.active])).toEqual([[call, true], [shoot, false]]);
    const [{ n }] = await f.handle.select<{ n: number }>('SELECT COUNT(*) AS n FROM session_types');
    expect(n).toBe(2);
  });

  it('rows written by older builds read with the documented fallbacks', async () => {
    const { f, types } = await setUp();
    await f.handle.execute(
      'INSERT INTO session_types (id, name, slug, duration_min, buffer_min, location, description, public, active, created_at, kind) VALUES ($1, $2, $3, 60, NULL, NULL, NULL, NULL, 1, $4, NULL)',
      ['old1', 'Old call', 'old-call-ab2c', '2024-01-01T00:00:00.000Z'],
    );
    expect(await types.getSessionType('old1')).toMatchObject({ bufferMin: 0, location: '', description: '', public: false, kind: 'meeting' });
  });
});

describe('call ways', () => {
  const s = (patch: Partial<Settings>) => ({ ...DEFAULTS, ...patch });
  it.each([
    [{}, ['phone'], ' · Phone'],
    [{ callPhone: false }, [], ''],
    [{ videoZoom: 'https://zoom.us/j/1', videoMeet: '  ' }, ['phone', 'zoom'], ' · Phone or Zoom'],
    [{ videoFaceTime: 'https://facetime.apple.com/join#v=1', videoMeet: 'https://meet.google.com/abc-defg-hij', videoZoom: 'https://zoom.us/j/1' }, ['phone', 'zoom', 'meet', 'facetime'], ' · Phone, Zoom, Google Meet or FaceTime'],
    [{ callPhone: false, videoMeet: 'https://meet.google.com/abc-defg-hij' }, ['meet'], ' · Google Meet'],
  ] as [Partial<Settings>, CallWay[], string][])('%j offers %j', (patch, ways, label) => {
    expect(callWays(s(patch))).toEqual(ways);
    expect(callWaysLabel(ways)).toBe(label);
  });

  it('a booking location names the way', () => {
    const settings = s({ videoZoom: 'https://zoom.us/j/1' });
    expect(wayLocation(settings, 'phone', ' 303-555-0100 ', 'Studio')).toBe("Phone: I'll call you at 303-555-0100");
    expect(wayLocation(settings, 'phone', '', 'Studio')).toBe('Phone');
    expect(wayLocation(settings, 'zoom', '', 'Studio')).toBe('Zoom: https://zoom.us/j/1');
    expect(wayLocation(settings, 'meet', '', 'Studio')).toBe('Studio');
    expect(wayLocation(settings, 'carrier pigeon', '', 'Studio')).toBe('Studio');
    expect(locationLink('Zoom: https://zoom.us/j/1?pwd=x then more')).toBe('https://zoom.us/j/1?pwd=x');
    expect(locationLink('Studio, 12 Main St')).toBe('');
  });

  it('without a ready client site the call link is the callUrl setting', async () => {
    const { f, types, calls } = await setUp();
    await types.saveSessionType({ name: 'Call', public: true });
    const settings = await f.store.settings.saveSettings({ callUrl: 'https://cal.example/me' });
    expect(await calls.callLink(settings, 'lead-slug')).toBe('https://cal.example/me');
    expect(await calls.callLink({ ...settings, callUrl: '' })).toBe('');
    expect((await calls.callType())?.name).toBe('Call');
  });

  it('ensureCallBookable makes the first call type public once, and never again', async () => {
    const { f, types, calls, events } = await setUp();
    await types.saveSessionType({ name: 'Wedding', kind: 'shoot', public: false });
    const first = await types.saveSessionType({ name: 'Intro call' });
    await types.saveSessionType({ name: 'Review call' });
    await f.store.settings.saveSettings({ slotsPublishedAt: '2026-03-01T00:00:00.000Z' });
    await calls.ensureCallBookable();
    let settings = await f.store.settings.loadSettings();
    expect((await types.listSessionTypes()).filter((t) => t.public).map((t) => t.id)).toEqual([first]);
    expect(settings.slotsPublishedAt).toBe('');
    expect(settings.callTypeChecked).toBe(true);
    expect(events()).toBe(4);

    await types.saveSessionType({ id: first, public: false });
    await calls.ensureCallBookable();
    settings = await f.store.settings.loadSettings();
    expect((await types.listSessionTypes()).some((t) => t.public)).toBe(false);
  });
});
