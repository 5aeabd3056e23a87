import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing';

const TOKEN = 'https://oauth2.googleapis.com/token';
const API = 'https://www.googleapis.com/calendar/v3';
const SECRET = 'GOCSPX-client-secret-value';
const REFRESH = '1//refresh-token-value-xyz';
const APPLE_TEXT = 'Apple Calendar is only on Mac. Use Google Calendar in Settings.';

let f: ServicesFixture | null = null;
afterEach(() => {
  f?.dispose();
  f = null;
  vi.useRealTimers();
});

async function setUp(options: ServicesOptions = {}) {
  f = await servicesFixture({
    ...options,
    settings: { calendarProvider: 'google', googleClientId: 'id-123.apps.googleusercontent.com', ...options.settings },
  });
  const calendar = await import('./calendar');
  const slots = await import('./slots');
  return { f, calendar, slots };
}

const connected = { secrets: { google_client_secret: SECRET, google_refresh_token: REFRESH } };
const form = (body: string | null) => Object.fromEntries(new URLSearchParams(body ?? ''));

describe('connecting Google Calendar', () => {
  // The loopback command as the browser would finish it: the state sent back, the real port.
  function loopback(answer: (url: URL) => Record<string, unknown>) {
    const seen: URL[] = [];
    return {
      seen,
      commands: {
        oauth_loopback: ({ url, timeoutSecs }: Record<string, unknown>) => {
          expect(timeoutSecs).toBe(300);
          const u = new URL(String(url));
          seen.push(u);
          return { code: '', state: '', error: '', port: 50123, ...answer(u) };
        },
      },
    };
  }

  it('exchanges the code with its verifier and the real port, form-encoded, and keeps the refresh token', async () => {
    const lb = loopback((u) => ({ code: '4/0Ab', state: u.searchParams.get('state') }));
    const { f, calendar } = await setUp({ secrets: { google_client_secret: SECRET }, commands: lb.commands });
    f.http.on('POST', TOKEN, { body: { access_token: 'ya29.first', expires_in: 3599, refresh_token: REFRESH, token_type: 'Bearer' } });
    f.http.on('GET', `${API}/users/me/calendarList?minAccessRole=freeBusyReader`, {
      body: {
        items: [
          { id: 'me@example.com', summary: 'Me', primary: true, accessRole: 'owner' },
          { id: 'team@group.calendar.google.com', summary: 'Team', summaryOverride: 'Studio team', accessRole: 'writer' },
          { id: 'en.usa#holiday@group.v.calendar.google.com', summary: 'Holidays', accessRole: 'reader' },
        ],
      },
    });

    await calendar.connectGoogleCalendar();

    const signIn = lb.seen[0];
    expect(signIn.origin + signIn.pathname).toBe('https://accounts.google.com/o/oauth2/v2/auth');
    expect(signIn.searchParams.get('redirect_uri')).toBe('http://127.0.0.1:{port}');
    expect([...signIn.searchParams.keys()]).toEqual([
      'client_id', 'redirect_uri', 'response_type', 'scope', 'code_challenge', 'code_challenge_method', 'access_type', 'prompt', 'state',
    ]);
    expect(signIn.searchParams.get('scope')!.split(' ').map((s) => s.replace(/^.*\//, ''))).toEqual([
      'calendar.events', 'calendar.freebusy', 'calendar.calendarlist.readonly',
    ]);
    expect(signIn.searchParams.get('state')).toMatch(/^[A-Za-z0-9_-]{22}$/);

    const [exchange] = f.http.requestsTo('POST', TOKEN);
    expect(exchange.headers['content-type']).toBe('application/x-www-form-urlencoded');
    const sent = form(exchange.body);
    expect(sent).toMatchObject({
      code: '4/0Ab',
      client_id: 'id-123.apps.googleusercontent.com',
      client_secret: SECRET,
      redirect_uri: 'http://127.0.0.1:50123',
      grant_type: 'authorization_code',
    });
    expect(sent.code_verifier).toMatch(/^[A-Za-z0-9_-]{64}$/);
    expect(signIn.searchParams.get('code_challenge')).toBe(await calendar.pkceChallenge(sent.code_verifier));
    expect(f.secrets.values.get('google_refresh_token')).toBe(REFRESH);
    expect(await calendar.googleCalendarConnected()).toBe(true);

    // The access token of the exchange is used at once, with no refresh.
    expect(await calendar.listCalendars()).toEqual([
      { id: 'primary', name: 'Me', writable: true },
      { id: 'team@group.calendar.google.com', name: 'Studio team', writable: true },
      { id: 'en.usa#holiday@group.v.calendar.google.com', name: 'Holidays', writable: false },
    ]);
    expect(f.http.requestsTo('POST', TOKEN)).toHaveLength(1);
    expect(f.http.requests[1].headers.authorization).toBe('Bearer ya29.first');

    await calendar.disconnectGoogleCalendar();
    expect(f.secrets.values.has('google_refresh_token')).toBe(false);
    expect(await calendar.googleCalendarConnected()).toBe(false);
  });

  it('the RFC 7636 example verifier gives its published S256 challenge', async () => {
    const { calendar } = await setUp();
    expect(await calendar.pkceChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('without a client ID or secret no browser opens', async () => {
    for (const options of [{ secrets: {} }, { secrets: { google_client_secret: SECRET }, settings: { googleClientId: '  ' } }]) {
      const lb = loopback(() => ({}));
      const { calendar } = await setUp({ ...options, commands: lb.commands });
      await expect(calendar.connectGoogleCalendar()).rejects.toThrow('Add the Google client ID and secret first.');
      expect(lb.seen).toHaveLength(0);
      f!.dispose();
      f = null;
    }
  });

  const refusals: [string, (u: URL) => Record<string, unknown>, unknown, string][] = [
    ['cancelled in the browser', (u) => ({ error: 'access_denied', state: u.searchParams.get('state') }), null, 'Google sign-in was cancelled.'],
    ['another error', (u) => ({ error: 'invalid_scope', state: u.searchParams.get('state') }), null, 'Google said: invalid_scope'],
    ['a different state', () => ({ code: '4/0Ab', state: 'someone-else' }), null, "The sign-in reply didn't match. Try again."],
    ['no refresh token', (u) => ({ code: '4/0Ab', state: u.searchParams.get('state') }), { body: { access_token: 'ya29.x', expires_in: 3599 } }, "Google didn't return a token. Try connecting again."],
    ['a refused code', (u) => ({ code: '4/0Ab', state: u.searchParams.get('state') }), { status: 400, body: { error: 'invalid_grant', error_description: 'Malformed auth code.' } }, 'Malformed auth code.'],
  ];
  it.each(refusals)('%s: its sentence, nothing stored', async (_what, answer, tokenReply, sentence) => {
    const lb = loopback(answer);
    const { f, calendar } = await setUp({ secrets: { google_client_secret: SECRET }, commands: lb.commands });
    if (tokenReply) f.http.on('POST', TOKEN, tokenReply as object);
    await expect(calendar.connectGoogleCalendar()).rejects.toThrow(sentence);
    expect(f.http.requests).toHaveLength(tokenReply ? 1 : 0);
    expect(f.secrets.values.has('google_refresh_token')).toBe(false);
  });

  it('a failure of the loopback command is passed on', async () => {
    const { calendar } = await setUp({
      secrets: { google_client_secret: SECRET },
      commands: { oauth_loopback: () => { throw 'Timed out waiting for the browser. Try connecting again.'; } },
    });
    await expect(calendar.connectGoogleCalendar()).rejects.toThrow('Timed out waiting for the browser. Try connecting again.');
  });
});

describe('the access token', () => {
  it('is reused until a minute before it runs out, then refreshed', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.parse('2026-03-16T12:00:00Z'));
    const { f, calendar } = await setUp(connected);
    f.http.on('POST', TOKEN, { body: { access_token: 'ya29.one', expires_in: 3600 } }, { body: { access_token: 'ya29.two', expires_in: 3600 } });
    f.http.on('GET', `${API}/users/me/calendarList?minAccessRole=freeBusyReader`, { body: { items: [] } });

    const bearers = async () => {
      await calendar.listCalendars();
      return f.http.requests.filter((r) => r.url.startsWith(API)).map((r) => r.headers.authorization);
    };
    await bearers();
    vi.setSystemTime(Date.parse('2026-03-16T12:58:59Z'));
    await bearers();
    vi.setSystemTime(Date.parse('2026-03-16T12:59:00Z'));
    expect(await bearers()).toEqual(['Bearer ya29.one', 'Bearer ya29.one', 'Bearer ya29.two']);

    const refreshes = f.http.requestsTo('POST', TOKEN).map((r) => form(r.body));
    expect(refreshes).toHaveLength(2);
    expect(refreshes[0]).toEqual({
      client_id: 'id-123.apps.googleusercontent.com',
      client_secret: SECRET,
      refresh_token: REFRESH,
      grant_type: 'refresh_token',
    });
  });

  const failures: [string, ServicesOptions, object | null, string][] = [
    ['no refresh token stored', { secrets: { google_client_secret: SECRET } }, null, "Google Calendar isn't connected. Connect it in Settings → Scheduling."],
    ['revoked by Google', connected, { status: 400, body: { error: 'invalid_grant', error_description: 'Token has been expired or revoked.' } }, 'Google signed TOLVANDREKSA out. Connect Google Calendar again in Settings → Scheduling.'],
    ['any other refusal', connected, { status: 500, body: 'oops' }, "Couldn't reach Google Calendar."],
    ['a network failure quoting the token', connected, { fail: `connect refused while sending refresh_token=${REFRESH}` }, "Couldn't reach Google Calendar."],
  ];
  it.each(failures)('%s: its sentence, and no secret in it', async (_what, options, reply, sentence) => {
    const { f, calendar } = await setUp(options);
    if (reply) f.http.on('POST', TOKEN, reply);
    const error = await calendar.listCalendars().then(() => null, (e: Error) => e);
    expect(error?.message).toBe(sentence);
    expect(f.secrets.values.get('google_refresh_token') ?? null).toBe(options.secrets?.google_refresh_token ?? null);
  });

  it('an API error naming the access token shows it cut out', async () => {
    const { f, calendar } = await setUp(connected);
    f.http.on('POST', TOKEN, { body: { access_token: 'ya29.leaky-token', expires_in: 3600 } });
    f.http.on('POST', `${API}/freeBusy`, { status: 401, body: { error: { code: 401, message: 'Invalid Credentials for ya29.leaky-token' } } });
    f.http.on('GET', `${API}/users/me/calendarList?minAccessRole=freeBusyReader`, { status: 503, body: 'Service Unavailable' });
    const busy = await calendar.busyTimes('2026-03-16T00:00:00Z', '2026-03-17T00:00:00Z').catch((e: Error) => e.message);
    expect(busy).toBe('Invalid Credentials for ••••');
    await expect(calendar.listCalendars()).rejects.toThrow('Google Calendar error 503');
  });
});

describe('busy times', () => {
  it('a 367-day read asks in five windows of at most 90 days and joins the busy lists', async () => {
    const { f, calendar } = await setUp({ ...connected, settings: { googleCalendarId: 'team@group.calendar.google.com' } });
    f.http.on('POST', TOKEN, { body: { access_token: 'ya29.a', expires_in: 3600 } });
    f.http.on('POST', `${API}/freeBusy`, (req) => {
      const { timeMin } = req.json<{ timeMin: string }>();
      return {
        body: {
          kind: 'calendar#freeBusy',
          timeMin,
          calendars: { 'team@group.calendar.google.com': { busy: [{ start: timeMin, end: new Date(Date.parse(timeMin) + 3_600_000).toISOString() }] } },
        },
      };
    });
    const from = '2026-01-01T00:00:00.000Z';
    const to = new Date(Date.parse(from) + 367 * 86_400_000).toISOString();
    const busy = await calendar.busyTimes(from, to);

    const asked = f.http.requestsTo('POST', `${API}/freeBusy`).map((r) => r.json<{ timeMin: string; timeMax: string; items: unknown }>());
    expect(asked).toHaveLength(5);
    expect(asked[0].timeMin).toBe(from);
    expect(asked[4].timeMax).toBe(to);
    for (let i = 0; i < asked.length; i++) {
      expect(Date.parse(asked[i].timeMax) - Date.parse(asked[i].timeMin)).toBeLessThanOrEqual(90 * 86_400_000);
      if (i) expect(asked[i].timeMin).toBe(asked[i - 1].timeMax);
      expect(asked[i].items).toEqual([{ id: 'team@group.calendar.google.com' }]);
    }
    expect(busy.map((b) => b.start)).toEqual(asked.map((a) => a.timeMin));
  });

  it('a calendar answered with errors fails the read, and open times are not worked out without it', async () => {
    const { f, calendar, slots } = await setUp(connected);
    f.http.on('POST', TOKEN, { body: { access_token: 'ya29.a', expires_in: 3600 } });
    f.http.on('POST', `${API}/freeBusy`, {
      body: { calendars: { primary: { errors: [{ domain: 'global', reason: 'notFound' }], busy: [] } } },
    });
    await expect(calendar.busyTimes('2026-03-16T00:00:00Z', '2026-03-17T00:00:00Z')).rejects.toThrow(/notFound/);
    const settings = await f.store.settings.loadSettings();
    await expect(slots.busyForSlots(settings, '2026-03-16T00:00:00Z', '2026-03-17T00:00:00Z')).rejects.toThrow(
      "Couldn't read your calendar, so open times weren't updated.",
    );
  });

  it('busyForSlots adds the bookings that overlap the range and are not cancelled', async () => {
    const { f, slots } = await setUp(connected);
    f.http.on('POST', TOKEN, { body: { access_token: 'ya29.a', expires_in: 3600 } });
    f.http.on('POST', `${API}/freeBusy`, {
      body: { calendars: { primary: { busy: [{ start: '2026-03-16T15:00:00Z', end: '2026-03-16T16:00:00Z' }] } } },
    });
    const insert = 'INSERT INTO bookings (id, start, "end", status, created_at) VALUES ($1, $2, $3, $4, $5)';
    const rows: [string, string, string, string | null][] = [
      ['in', '2026-03-16T18:00:00.000Z', '2026-03-16T19:00:00.000Z', 'confirmed'],
      ['asked', '2026-03-16T20:00:00.000Z', '2026-03-16T21:00:00.000Z', 'requested'],
      ['gone', '2026-03-16T18:00:00.000Z', '2026-03-16T19:00:00.000Z', 'cancelled'],
      ['before', '2026-03-15T10:00:00.000Z', '2026-03-16T00:00:00.000Z', 'confirmed'],
      ['across', '2026-03-15T23:00:00.000Z', '2026-03-16T01:00:00.000Z', null],
    ];
    for (const [id, s, e, status] of rows) await f.handle.execute(insert, [id, s, e, status, '2026-03-01T00:00:00.000Z']);
    const settings = await f.store.settings.loadSettings();
    const busy = await slots.busyForSlots(settings, '2026-03-16T00:00:00.000Z', '2026-03-17T00:00:00.000Z');
    expect(busy.map((b) => b.start)).toEqual([
      '2026-03-16T15:00:00Z',
      '2026-03-15T23:00:00.000Z',
      '2026-03-16T18:00:00.000Z',
      '2026-03-16T20:00:00.000Z',
    ]);
  });
});

describe('calendar operations by provider', () => {
  it('with no calendar nothing is sent and nothing is answered', async () => {
    const { f, calendar } = await setUp({ ...connected, settings: { calendarProvider: 'none' } });
    expect(await calendar.busyTimes('2026-03-16T00:00:00Z', '2027-03-16T00:00:00Z')).toEqual([]);
    expect(await calendar.listCalendars()).toEqual([]);
    expect(await calendar.addCalendarEvent({ title: 'Call', start: '2026-03-16T15:00:00Z', end: '2026-03-16T16:00:00Z' })).toEqual({ calendar: '', id: '' });
    await calendar.removeCalendarEvent('', 'abc');
    await calendar.removeCalendarEvent('google:primary', '');
    expect(f.http.requests).toHaveLength(0);
  });

  it('adds an event to the chosen Google calendar and removes it by its reference (204 answers nothing)', async () => {
    const { f, calendar } = await setUp({ ...connected, settings: { googleCalendarId: 'team@group.calendar.google.com' } });
    f.http.on('POST', TOKEN, { body: { access_token: 'ya29.a', expires_in: 3600 } });
    f.http.on('POST', `${API}/calendars/team%40group.calendar.google.com/events`, { body: { id: 'evt123', status: 'confirmed' } });
    f.http.on('DELETE', `${API}/calendars/team%40group.calendar.google.com/events/evt123`, { status: 204 });
    const ref = await calendar.addCalendarEvent({ title: 'Portrait session', start: '2026-03-16T15:00:00Z', end: '2026-03-16T16:00:00Z', location: '', notes: 'Bring the dog' });
    expect(ref).toEqual({ calendar: 'google:team@group.calendar.google.com', id: 'evt123' });
    expect(f.http.requests[1].json()).toEqual({
      summary: 'Portrait session',
      description: 'Bring the dog',
      start: { dateTime: '2026-03-16T15:00:00Z' },
      end: { dateTime: '2026-03-16T16:00:00Z' },
    });
    // The reference decides, even after the user switched calendars off.
    await f.store.settings.saveSettings({ calendarProvider: 'none' });
    await expect(calendar.removeCalendarEvent(ref.calendar, ref.id)).resolves.toBeUndefined();
    expect(f.http.requests.at(-1)!.method).toBe('DELETE');
  });

  it('on this computer every Apple operation answers the apple_calendar sentence', async () => {
    const asked: unknown[] = [];
    const { f, calendar } = await setUp({
      settings: { calendarProvider: 'apple', appleCalendarName: 'Work' },
      commands: {
        apple_calendar: ({ args }) => {
          asked.push(args);
          throw APPLE_TEXT;
        },
      },
    });
    const event = { title: 'Call', start: '2026-03-16T15:00:00Z', end: '2026-03-16T16:00:00Z' };
    for (const run of [
      () => calendar.listCalendars(),
      () => calendar.busyTimes('2026-03-16T00:00:00Z', '2026-03-17T00:00:00Z'),
      () => calendar.addCalendarEvent(event),
      () => calendar.removeCalendarEvent('apple:Work', 'E1'),
    ]) {
      await expect(run()).rejects.toThrow(APPLE_TEXT);
    }
    expect(asked).toEqual([
      { action: 'list' },
      { action: 'busy', from: '2026-03-16T00:00:00Z', to: '2026-03-17T00:00:00Z', calendars: ['Work'] },
      { action: 'add', calendar: 'Work', title: 'Call', start: event.start, end: event.end, location: '', notes: '' },
      { action: 'remove', calendar: 'Work', id: 'E1' },
    ]);
    expect(f.http.requests).toHaveLength(0);
    expect(calendar.calendarReady(await f.store.settings.loadSettings())).toBe(true);
  });
});
