// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { servicesFixture, until, type ServicesFixture, type ServicesOptions } from '../testing';

const TOKEN = 'https://oauth2.googleapis.com/token';
const LIST = 'https://www.googleapis.com/calendar/v3/users/me/calendarList?minAccessRole=freeBusyReader';

let fx: ServicesFixture | null = null;
let root: HTMLElement | null = null;
afterEach(() => {
  if (root) render(null, root);
  root?.remove();
  root = null;
  fx?.dispose();
  fx = null;
});


async function mount(options: ServicesOptions = {}) {
  fx = await servicesFixture(options);
  const { SchedulingPanel } = await import('./panels');
  const { ToastProvider } = await import('../kit/toast');
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(async () => render(<ToastProvider><SchedulingPanel /></ToastProvider>, root!));
  const el = root;
  await until(() => !!el.querySelector('.seg'), 'the panel');
  const field = (label: string) => {
    const f = [...el.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(label));
    if (!f) throw new Error(`no field ${label}`);
    return f.querySelector('select, input') as HTMLInputElement;
  };
  const type = async (input: HTMLInputElement, value: string, event = 'input') => {
    await act(() => {
      input.value = value;
      input.dispatchEvent(new Event(event, { bubbles: true }));
    });
  };
  const button = (text: string) => [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
  const click = async (b: Element | undefined) => {
    if (!b) throw new Error('nothing to click');
    await act(() => (b as HTMLElement).click());
  };
  const stored = async () => fx!.store.settings.loadSettings();
  return { el, fx: fx!, field, type, button, click, stored, toast: () => el.querySelector('.toast')?.textContent ?? '' };
}

describe('Scheduling panel', { timeout: 60_000 }, () => {
  it('offers None and Google Calendar here; connecting needs a client ID, then signs in and shows the calendars', async () => {
    const p = await mount({
      secrets: { google_client_secret: 'GOCSPX-secret-value-123' },
      commands: {
        oauth_loopback: ({ url }) => ({ code: '4/0Ab', state: new URL(String(url)).searchParams.get('state'), error: '', port: 40404 }),
      },
    });
    expect([...p.el.querySelectorAll('.seg button')].map((b) => b.textContent)).toEqual(['None', 'Google Calendar']);
    expect(p.el.textContent).not.toContain('OAuth client ID');
    await p.click(p.button('Google Calendar'));
    await until(() => !!p.button('Connect Google Calendar'), 'the connect button');
    expect(p.button('Connect Google Calendar')!.disabled).toBe(true);

    p.fx.http.on('POST', TOKEN, { body: { access_token: 'ya29.panel', expires_in: 3600, refresh_token: '1//refresh-panel' } });
    p.fx.http.on('GET', LIST, {
      body: { items: [{ id: 'me@example.com', summary: 'Me', primary: true, accessRole: 'owner' }, { id: 'h@group.v.calendar.google.com', summary: 'Holidays', accessRole: 'reader' }] },
    });
    await p.type(p.field('OAuth client ID'), ' 123-abc.apps.googleusercontent.com ');
    // Enabled once the client ID is in and the keyring has said whether a calendar is connected.
    await until(() => p.button('Connect Google Calendar')!.disabled === false, 'the connect button enabled');
    await p.click(p.button('Connect Google Calendar'));
    await until(() => p.el.textContent!.includes('Connected') && !!p.button('Pick a calendar'), 'connected');
    expect(p.toast()).toContain('Google Calendar connected.');
    // The form was saved before the browser opened.
    expect((await p.stored()).calendarProvider).toBe('google');
    expect((await p.stored()).googleClientId).toBe('123-abc.apps.googleusercontent.com');
    expect(p.el.textContent).toContain('Using: your main calendar');

    await p.click(p.button('Pick a calendar'));
    await until(() => !!p.el.querySelector('option[value="primary"]'), 'the calendar list');
    const options = [...p.field('Calendar to check and add sessions to').querySelectorAll('option')].map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([['Me', false], ['Holidays (read only)', true]]);

    await p.click(p.button('Disconnect'));
    await until(() => !!p.button('Connect Google Calendar'), 'disconnected');
    expect(p.fx.secrets.values.has('google_refresh_token')).toBe(false);
  });

  it('a failed sign-in shows its sentence and stays unconnected', async () => {
    const p = await mount({
      secrets: { google_client_secret: 'GOCSPX-secret-value-123' },
      settings: { calendarProvider: 'google', googleClientId: '123-abc.apps.googleusercontent.com' },
      commands: { oauth_loopback: () => ({ code: '', state: '', error: 'access_denied', port: 40404 }) },
    });
    await until(() => !!p.button('Connect Google Calendar') && !p.button('Connect Google Calendar')!.disabled, 'the connect button');
    await p.click(p.button('Connect Google Calendar'));
    await until(() => p.toast().includes('Google sign-in was cancelled.'), 'the error');
    expect(p.button('Connect Google Calendar')).toBeTruthy();
  });

  it('office hours, booking rules and call ways are stored on Save; letters store the defaults', async () => {
    const p = await mount({ settings: { availability: [{ day: 1, on: true, start: '08:00', end: '12:00' }] } });
    const rows = [...p.el.querySelectorAll('.office-hours tr')];
    expect(rows.map((r) => r.querySelector('label')!.textContent!.trim())).toEqual(['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday']);
    // A day without an entry shows as off.
    expect(rows[1].querySelector('input[type="time"]')).toBeNull();
    await act(() => (rows[1].querySelector('input[type="checkbox"]') as HTMLInputElement).click());
    await p.type(p.el.querySelector('input[aria-label="Tuesday to"]') as HTMLInputElement, '15:30');
    await p.type(p.field('Minimum notice'), 'soon');
    await p.type(p.field('Book up to'), 'lots');
    await p.type(p.field('Call start times every'), '15', 'change');
    await p.type(p.field('Zoom'), 'https://zoom.us/j/42');
    await p.click(p.el.querySelector('button.btn.primary') as HTMLButtonElement);
    await until(() => p.toast().includes('Saved.'), 'saved');
    const s = await p.stored();
    expect(s.availability).toEqual([
      { day: 0, on: false, start: '09:00', end: '17:00' },
      { day: 1, on: true, start: '08:00', end: '12:00' },
      { day: 2, on: true, start: '09:00', end: '15:30' },
      ...[3, 4, 5, 6].map((day) => ({ day, on: false, start: '09:00', end: '17:00' })),
    ]);
    expect([s.bookingNoticeHours, s.bookingDaysAhead, s.slotStepMin, s.videoZoom]).toEqual([0, 45, 15, 'https://zoom.us/j/42']);
  });
});
