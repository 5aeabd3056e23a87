// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { createHostFake } from '../publish/testing/hostFake';
import { mountWithToasts, servicesFixture, until, type Mounted, type ServicesFixture } from '../testing';

vi.setConfig({ testTimeout: 30_000 });

let fx: ServicesFixture | null = null;
let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  fx?.dispose();
  fx = null;
});

const HOSTED = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  hostProtocol: 'sftp' as const,
  sftpBasePath: 'public_html/photo-review',
  snapshotBaseUrl: 'https://ex.test/photo-review/',
  studioPhpVersion: 5,
};

async function setUp(settings: Record<string, unknown> = {}) {
  const host = createHostFake();
  fx = await servicesFixture({
    secrets: { sftp_password: 'pw' },
    commands: host.commands,
    settings: { timezone: 'America/Denver', calendarProvider: 'none', ...HOSTED, ...settings },
  });
  const types = await import('./sessionTypes');
  const schedule = await import('./index');
  await import('../clients'); // clients do a booking's part on its project when they load
  return { f: fx, host, types, schedule };
}

async function show(node: preact.ComponentChildren) {
  m = await mountWithToasts(node);
  const el = m.el;
  const button = (text: string) => [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
  const click = async (text: string) => {
    const b = button(text);
    if (!b) throw new Error(`no button ${text}`);
    await act(() => b.click());
  };
  const field = (label: string) => {
    const f = [...el.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(label));
    if (!f) throw new Error(`no field ${label}`);
    return f.querySelector('select, input, textarea') as HTMLInputElement;
  };
  const type = async (input: HTMLInputElement, value: string) =>
    act(() => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const toast = () => el.querySelector('.toast')?.textContent ?? '';
  return { el, button, click, field, type, toast, text: () => el.textContent ?? '' };
}

describe('the Calendar page', () => {
  it('a request waits under "Needs a look" until confirmed, then is coming up; refreshing names one type in the singular', async () => {
    const { f, types, schedule, host } = await setUp();
    const shoot = await types.saveSessionType({ name: 'Event coverage', kind: 'shoot', durationMin: 240, public: true });
    const slug = (await types.getSessionType(shoot))!.slug;
    const start = new Date(Date.now() + 10 * 86_400_000).toISOString();
    const end = new Date(Date.parse(start) + 3 * 3_600_000).toISOString();
    await schedule.handleBookEvent({ at: start, s: slug, k: 'book', d: { name: 'Ada Lovelace', email: 'ada@example.org', start, end } });
    const { CalendarPage } = await import('./pages');
    const p = await show(<CalendarPage />);
    await until(() => p.text().includes('Needs a look'), 'the request');
    expect(p.text()).toContain(' Connect Google Calendar in Settings → Scheduling so open times skip your busy hours.');
    expect(p.text()).toContain('Nothing booked in the next 90 days.');
    expect(p.el.querySelector('.requests')!.textContent).toContain(`Ada Lovelace${'Event coverage'}${schedule.spanLabel(start, end, 'America/Denver')}`);

    await p.click('Confirm');
    await until(() => !p.text().includes('Needs a look'), 'the confirmation');
    expect(p.toast()).toContain('Confirmed.');
    expect(p.el.querySelector('.coming-up')!.textContent).toContain('Event coverage · Ada Lovelace');
    const [b] = await f.handle.select<{ status: string }>('SELECT status FROM bookings');
    expect(b.status).toBe('confirmed');

    await p.click('Refresh open times');
    await until(() => p.toast().includes('Open times refreshed for 1 session type.'), 'the refresh toast');
    expect(host.files.has(`public_html/clients/book/${slug}/slots.json`)).toBe(true);
    await until(() => p.text().includes('Open times last published'), 'the published line');
  });

  it('the session-type editor: a blank name is refused, a shoot starts at 4 hours, a save lists the type', async () => {
    const { f } = await setUp({ sftpHost: '' });
    const { CalendarPage } = await import('./pages');
    const p = await show(<CalendarPage />);
    await until(() => !!p.button('New session type'), 'the page');
    expect(p.button('Refresh open times')!.disabled).toBe(true);
    await p.click('New session type');
    await p.type(p.field('Name'), '   ');
    await p.click('Save');
    await until(() => p.toast().includes('Give the session a name.'), 'the refusal');

    await p.click('Shoot or event');
    expect(p.field('Usual length').value).toBe('4');
    expect(p.text()).toContain('It comes to you as a request to confirm.');
    await p.type(p.field('Usual length'), 'all day');
    await p.type(p.field('Name'), ' Wedding day ');
    await p.type(p.field('Where'), 'On location');
    await p.click('Save');
    await until(() => p.text().includes('shoot · about 4 hr · On location'), 'the new row');
    expect(p.button('Close')).toBeUndefined();
    const [row] = await f.handle.select<{ name: string; duration_min: number; kind: string; buffer_min: number }>('SELECT * FROM session_types');
    expect(row).toMatchObject({ name: 'Wedding day', duration_min: 240, kind: 'shoot', buffer_min: 30 });
    expect(p.text()).toContain('clients only');
  });
});

describe('the Scheduling panel', () => {
  it('refuses a time zone this computer does not know, keeping the stored one', async () => {
    const { f } = await setUp();
    const { SchedulingPanel } = await import('./panels');
    const p = await show(<SchedulingPanel />);
    await until(() => !!p.el.querySelector('.seg'), 'the panel');
    await p.type(p.field('Time zone'), 'Mars/Olympus');
    await p.click('Save');
    await until(() => p.toast().includes('"Mars/Olympus", which this computer doesn\'t know'), 'the refusal');
    expect((await f.store.settings.loadSettings()).timezone).toBe('America/Denver');
  });

  it('"Save and refresh open times" saves, publishes and names the count; "Book up to" stays within 1 to 365', async () => {
    const { f, types, host } = await setUp();
    await types.saveSessionType({ name: 'Discovery call', public: true });
    await types.saveSessionType({ name: 'Walkthrough' });
    const { SchedulingPanel } = await import('./panels');
    const p = await show(<SchedulingPanel />);
    await until(() => !!p.button('Save and refresh open times'), 'the panel');
    await p.type(p.field('Book up to'), '999');
    await p.click('Save and refresh open times');
    await until(() => p.toast().includes('Open times published for 2 session types.'), 'the toast');
    expect((await f.store.settings.loadSettings()).bookingDaysAhead).toBe(365);
    expect(host.calls.filter((c) => c.cmd === 'sftp_publish')).toHaveLength(1);
  });
});
