// The photographer's calendar: Google Calendar through a loopback sign-in with PKCE, or Calendar on a
// Mac through the apple_calendar command. Four operations: list calendars, busy times, add and remove
// an event. Tokens and the client secret never reach an error text.

import * as commands from '../shell/commands';
import { httpFetch } from '../shell/http';
import { errorText, redact } from '../shell/redact';
import { kindOf } from '../shell/errors';
import { deleteSecret, getSecret, loadSettings, setSecret, withTimeout, type Settings } from '../store';

export const GOOGLE_AUTH_URL = 'https://accounts.google.com/o/oauth2/v2/auth';
export const GOOGLE_TOKEN_URL = 'https://oauth2.googleapis.com/token';
export const GOOGLE_CALENDAR_API = 'https://www.googleapis.com/calendar/v3';
export const GOOGLE_SCOPES = [
  'https://www.googleapis.com/auth/calendar.events',
  'https://www.googleapis.com/auth/calendar.freebusy',
  'https://www.googleapis.com/auth/calendar.calendarlist.readonly',
];

const REQUEST_MS = 30_000;
const SIGN_IN_SECS = 300;
// Google refuses free/busy spans much over 90 days.
const FREEBUSY_WINDOW_MS = 90 * 86_400_000;

const NOT_CONNECTED = "Google Calendar isn't connected. Connect it in Settings → Scheduling.";
const SIGNED_OUT = 'Google signed TOLVANDREKSA out. Connect Google Calendar again in Settings → Scheduling.';
const UNREACHABLE = "Couldn't reach Google Calendar.";

export interface CalendarEntry {
  id: string;
  name: string;
  writable: boolean;
}

export interface BusyInterval {
  start: string;
  end: string;
}

export interface CalendarEvent {
  title: string;
  start: string;
  end: string;
  location?: string;
  notes?: string;
}

export interface CalendarRef {
  calendar: string;
  id: string;
}

export type CalendarSettings = Pick<
  Settings,
  'calendarProvider' | 'googleClientId' | 'googleCalendarId' | 'appleCalendarName' | 'appleBusyCalendars'
>;

let cached = { value: '', until: 0 };

const settingsOr = async (s?: CalendarSettings): Promise<CalendarSettings> => s ?? (await loadSettings());

async function secretOrEmpty(name: 'google_client_secret' | 'google_refresh_token'): Promise<string> {
  try {
    return (await getSecret(name)) ?? '';
  } catch {
    return '';
  }
}

const messageOf = (e: unknown) => errorText(e);

function base64url(bytes: Uint8Array): string {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The S256 challenge of a PKCE verifier: SHA-256 of its text, base64url without padding. */
export async function pkceChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

const randomText = (n: number) => base64url(crypto.getRandomValues(new Uint8Array(n)));

const form = (fields: Record<string, string>) => new URLSearchParams(fields).toString();

async function readJson(res: { text(): Promise<string> }): Promise<Record<string, unknown>> {
  try {
    const data = JSON.parse(await res.text());
    return data && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

async function postToken(fields: Record<string, string>, secrets: string[]) {
  try {
    const res = await withTimeout(
      httpFetch(GOOGLE_TOKEN_URL, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
        body: form(fields),
      }),
      REQUEST_MS,
      'Google',
    );
    return { ok: res.ok, data: await readJson(res) };
  } catch (e) {
    throw new Error(redact(kindOf(e) === 'timeout' ? messageOf(e) : UNREACHABLE, secrets));
  }
}

function keep(data: Record<string, unknown>): void {
  const value = typeof data.access_token === 'string' ? data.access_token : '';
  const life = Number(data.expires_in);
  const seconds = Number.isFinite(life) && life > 0 ? life : 3000;
  cached = { value, until: Date.now() + seconds * 1000 - 60_000 };
}

/** True when the provider can be used: Google with a client ID, or Apple with a calendar name. */
export function calendarReady(s: CalendarSettings): boolean {
  return (s.calendarProvider === 'google' && !!s.googleClientId) || (s.calendarProvider === 'apple' && !!s.appleCalendarName);
}

/** Signs in with Google in the user's browser and keeps the refresh token. */
export async function connectGoogleCalendar(): Promise<void> {
  const settings = await loadSettings();
  const clientId = settings.googleClientId.trim();
  const secret = await secretOrEmpty('google_client_secret');
  if (!clientId || !secret) throw new Error('Add the Google client ID and secret first.');

  const verifier = randomText(48);
  const challenge = await pkceChallenge(verifier);
  const state = randomText(16);
  const query = new URLSearchParams({
    client_id: clientId,
    redirect_uri: 'http://127.0.0.1:{port}',
    response_type: 'code',
    scope: GOOGLE_SCOPES.join(' '),
    code_challenge: challenge,
    code_challenge_method: 'S256',
    access_type: 'offline',
    prompt: 'consent',
    state,
  });
  let result: { code?: string; state?: string; error?: string; port?: number };
  try {
    result = await commands.oauthLoopback({ url: `${GOOGLE_AUTH_URL}?${query}`, timeoutSecs: SIGN_IN_SECS });
  } catch (e) {
    throw new Error(redact(messageOf(e), [secret]));
  }
  if (result.error) {
    throw new Error(result.error === 'access_denied' ? 'Google sign-in was cancelled.' : `Google said: ${redact(result.error, [secret])}`);
  }
  if (result.state !== state) throw new Error("The sign-in reply didn't match. Try again.");

  const code = result.code ?? '';
  const answer = await postToken(
    {
      code,
      client_id: clientId,
      client_secret: secret,
      redirect_uri: `http://127.0.0.1:${result.port}`,
      grant_type: 'authorization_code',
      code_verifier: verifier,
    },
    [secret, code],
  );
  const refresh = typeof answer.data.refresh_token === 'string' ? answer.data.refresh_token : '';
  if (!answer.ok || !refresh) {
    const said = typeof answer.data.error_description === 'string' ? answer.data.error_description : '';
    throw new Error(said ? redact(said, [secret, code, refresh]) : "Google didn't return a token. Try connecting again.");
  }
  await setSecret('google_refresh_token', refresh);
  keep(answer.data);
}

/** Forgets the access token and the refresh token. */
export async function disconnectGoogleCalendar(): Promise<void> {
  cached = { value: '', until: 0 };
  try {
    await deleteSecret('google_refresh_token');
  } catch {
    // Already gone or unreadable: nothing more can be done here.
  }
}

export async function googleCalendarConnected(): Promise<boolean> {
  return !!(await secretOrEmpty('google_refresh_token'));
}

/** An access token: the kept one until a minute before it runs out, else a fresh one. */
export async function googleAccessToken(): Promise<string> {
  if (cached.value && Date.now() < cached.until) return cached.value;
  const settings = await loadSettings();
  const clientId = settings.googleClientId.trim();
  const secret = await secretOrEmpty('google_client_secret');
  const refresh = await secretOrEmpty('google_refresh_token');
  if (!clientId || !secret || !refresh) throw new Error(NOT_CONNECTED);
  const answer = await postToken(
    { client_id: clientId, client_secret: secret, refresh_token: refresh, grant_type: 'refresh_token' },
    [secret, refresh],
  );
  if (!answer.ok || typeof answer.data.access_token !== 'string' || !answer.data.access_token) {
    throw new Error(answer.data.error === 'invalid_grant' ? SIGNED_OUT : UNREACHABLE);
  }
  keep(answer.data);
  return cached.value;
}

/** One Calendar API call; 204 answers null. */
export async function googleCalendarRequest<T = Record<string, unknown>>(
  method: string,
  path: string,
  body?: unknown,
): Promise<T | null> {
  const token = await googleAccessToken();
  let res;
  try {
    res = await withTimeout(
      httpFetch(GOOGLE_CALENDAR_API + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      }),
      REQUEST_MS,
      'Google Calendar',
    );
  } catch (e) {
    throw new Error(redact(kindOf(e) === 'timeout' ? messageOf(e) : UNREACHABLE, [token]));
  }
  if (res.status === 204) return null;
  const data = await readJson(res);
  if (!res.ok) {
    const error = data.error as { message?: unknown } | undefined;
    const message = error && typeof error.message === 'string' && error.message ? error.message : `Google Calendar error ${res.status}`;
    throw new Error(redact(message, [token]));
  }
  return data as T;
}

const appleCalendar = <T>(args: Record<string, unknown>) => commands.appleCalendar({ args }) as Promise<T>;

/** The calendars the user can pick from. */
export async function listCalendars(settings?: CalendarSettings): Promise<CalendarEntry[]> {
  const s = await settingsOr(settings);
  if (s.calendarProvider === 'google') {
    const data = await googleCalendarRequest<{ items?: Record<string, unknown>[] }>(
      'GET',
      '/users/me/calendarList?minAccessRole=freeBusyReader',
    );
    return (data?.items ?? []).map((item) => ({
      id: item.primary ? 'primary' : String(item.id ?? ''),
      name: String(item.summaryOverride || item.summary || ''),
      writable: item.accessRole === 'owner' || item.accessRole === 'writer',
    }));
  }
  if (s.calendarProvider === 'apple') {
    const list = await appleCalendar<{ name: string; writable: boolean }[]>({ action: 'list' });
    const seen = new Set<string>();
    const out: CalendarEntry[] = [];
    for (const c of Array.isArray(list) ? list : []) {
      if (seen.has(c.name)) continue;
      seen.add(c.name);
      out.push({ id: c.name, name: c.name, writable: !!c.writable });
    }
    return out;
  }
  return [];
}

/** Windows of at most 90 days covering [from, to). */
export function freeBusyWindows(from: string, to: string): [string, string][] {
  const a = Date.parse(from);
  const b = Date.parse(to);
  if (!Number.isFinite(a) || !Number.isFinite(b)) throw new Error('The time range to check on the calendar is not readable.');
  if (b - a <= FREEBUSY_WINDOW_MS) return [[from, to]];
  const out: [string, string][] = [];
  for (let t = a; t < b; t += FREEBUSY_WINDOW_MS) {
    out.push([new Date(t).toISOString(), new Date(Math.min(b, t + FREEBUSY_WINDOW_MS)).toISOString()]);
  }
  return out;
}

interface FreeBusyAnswer {
  calendars?: Record<string, { busy?: BusyInterval[]; errors?: { domain?: string; reason?: string }[] }>;
}

/** Busy intervals between two ISO times on the chosen calendar(s). */
export async function busyTimes(
  from: string,
  to: string,
  settings?: CalendarSettings,
  options: { allDay?: boolean } = {},
): Promise<BusyInterval[]> {
  const s = await settingsOr(settings);
  if (s.calendarProvider === 'google') {
    const id = s.googleCalendarId || 'primary';
    const out: BusyInterval[] = [];
    for (const [timeMin, timeMax] of freeBusyWindows(from, to)) {
      const data = await googleCalendarRequest<FreeBusyAnswer>('POST', '/freeBusy', { timeMin, timeMax, items: [{ id }] });
      for (const [name, cal] of Object.entries(data?.calendars ?? {})) {
        // An unreadable calendar comes back with errors and no busy times: it is not free.
        if (cal.errors?.length) {
          throw new Error(`Google Calendar couldn't read the calendar ${name}: ${cal.errors[0].reason || 'unknown reason'}.`);
        }
        for (const b of cal.busy ?? []) out.push({ start: b.start, end: b.end });
      }
    }
    return out;
  }
  if (s.calendarProvider === 'apple') {
    const calendars = s.appleBusyCalendars?.length ? s.appleBusyCalendars : s.appleCalendarName ? [s.appleCalendarName] : [];
    if (!calendars.length) return [];
    const list = await appleCalendar<{ start: string; end: string; allDay?: boolean }[]>({ action: 'busy', from, to, calendars });
    return (Array.isArray(list) ? list : [])
      .filter((e) => options.allDay || !e.allDay)
      .map((e) => ({ start: e.start, end: e.end }));
  }
  return [];
}

/** Puts the event on the chosen calendar; both parts empty when none is connected. */
export async function addCalendarEvent(event: CalendarEvent, settings?: CalendarSettings): Promise<CalendarRef> {
  const s = await settingsOr(settings);
  if (s.calendarProvider === 'google') {
    const calendar = s.googleCalendarId || 'primary';
    const body: Record<string, unknown> = { summary: event.title };
    if (event.location) body.location = event.location;
    if (event.notes) body.description = event.notes;
    body.start = { dateTime: event.start };
    body.end = { dateTime: event.end };
    const made = await googleCalendarRequest<{ id?: string }>('POST', `/calendars/${encodeURIComponent(calendar)}/events`, body);
    return { calendar: `google:${calendar}`, id: String(made?.id ?? '') };
  }
  if (s.calendarProvider === 'apple' && s.appleCalendarName) {
    const made = await appleCalendar<{ id?: string }>({
      action: 'add',
      calendar: s.appleCalendarName,
      title: event.title,
      start: event.start,
      end: event.end,
      location: event.location ?? '',
      notes: event.notes ?? '',
    });
    return { calendar: `apple:${s.appleCalendarName}`, id: String(made?.id ?? '') };
  }
  return { calendar: '', id: '' };
}

/** Removes the event from where it was put, whatever calendar is chosen now. */
export async function removeCalendarEvent(ref: string, eventId: string): Promise<void> {
  if (!ref || !eventId) return;
  const at = ref.indexOf(':');
  if (at < 0) return;
  const provider = ref.slice(0, at);
  const calendar = ref.slice(at + 1);
  if (provider === 'google') {
    await googleCalendarRequest('DELETE', `/calendars/${encodeURIComponent(calendar)}/events/${encodeURIComponent(eventId)}`);
  } else if (provider === 'apple') {
    await appleCalendar({ action: 'remove', calendar, id: eventId });
  }
}
