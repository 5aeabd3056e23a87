// The booking pages on a real host: the program's own SFTP code (through the command runner) against the
// loopback sshd, the pages served by `php -S`, a request posted to the published inbox as the page posts
// it, and the studio-log poll turning it into a booking.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { hostingRunner, realServers, servicesFixture, siteOn, type HostingServer, type RunnerBridge, type ServicesFixture } from '../testing';

const HOSTING_COMMANDS = ['sftp_publish', 'sftp_read', 'secret_set'];

let fx: ServicesFixture | null = null;
let runner: RunnerBridge | null = null;
afterEach(() => {
  fx?.dispose();
  runner?.dispose();
  fx = runner = null;
});

describe('booking pages on the loopback host', () => {
  let host: HostingServer;
  beforeAll(async () => {
    host = (await realServers()).hosting;
  }, 120_000);

  it('publishes page and open times where the web server serves them; a posted request becomes a booking at the next poll', async () => {
    const { site, settings } = siteOn(host);
    fx = await servicesFixture({
      settings: {
        ...settings,
        studioPhpVersion: 0,
        studioLogOffset: 0,
        studioLastCheck: '',
        timezone: 'America/Denver',
        calendarProvider: 'none',
        availability: [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, on: true, start: '09:00', end: '17:00' })),
        bookingNoticeHours: 0,
        callPhone: true,
      },
    });
    runner = await hostingRunner(fx, host, HOSTING_COMMANDS);
    const types = await import('./sessionTypes');
    const schedule = await import('./index');
    await import('../clients'); // clients do a booking's part on its project when they load
    await import('../pages/studioKinds'); // the handler of every kind of client line
    const log = await import('../publish/studioLog');
    const id = await types.saveSessionType({ name: 'Discovery call', durationMin: 30, bufferMin: 0, public: true });
    const slug = (await types.getSessionType(id))!.slug;

    expect(await schedule.publishSlots()).toBe(1);
    const base = `${host.webUrl}/${site}/clients/book/${slug}/`;
    const page = await fetch(base);
    expect(page.status).toBe(200);
    expect(await page.text()).toContain('<h2 id="pick">Pick a time</h2>');
    const { slots } = (await (await fetch(`${base}slots.json`)).json()) as { slots: string[] };
    expect(slots.length).toBeGreaterThan(0);
    // The real clock runs on: a slot starting within the minute may have begun by the poll, and a request
    // for a time already begun rightly waits for a look. One an hour ahead is still open then.
    const start = slots.find((t) => Date.parse(t) > Date.now() + 3_600_000) ?? slots[slots.length - 1];

    // What the page's script posts, to the inbox two folders up.
    const posted = await fetch(new URL('../../_studio/c.php', base), {
      method: 'POST',
      headers: { 'content-type': 'text/plain;charset=UTF-8' },
      body: JSON.stringify({ s: slug, k: 'book', d: { start, name: 'Ada Lovelace', email: 'ada@example.org', way: 'phone', phone: '555 0100 22', tz: 'Europe/Berlin' }, website: '' }),
    });
    expect(posted.status).toBe(200);
    const messages = await log.pollStudioLog();
    expect(messages).toEqual([expect.stringMatching(/^Ada Lovelace booked Discovery call for /)]);
    const rows = await fx.handle.select<{ start: string; status: string; location: string }>('SELECT start, status, location FROM bookings');
    expect(rows).toEqual([{ start, status: 'confirmed', location: "Phone: I'll call you at 555 0100 22" }]);
    // The booking republished the open times: its start is no longer offered.
    const after = (await (await fetch(`${base}slots.json`)).json()) as { slots: string[] };
    expect(after.slots).not.toContain(start);
  }, 120_000);
});
