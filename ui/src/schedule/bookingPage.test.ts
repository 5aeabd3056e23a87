// @vitest-environment happy-dom
// A call type's booking page run in happy-dom, on the slots.json it was published with.
import { afterEach, expect, it, vi } from 'vitest';
import { bookingPage } from './bookingPages';
import type { Settings } from '../store/settings';
import type { SessionType } from './sessionTypes';

afterEach(() => vi.useRealTimers());

const type: SessionType = {
  id: 't', name: 'Discovery call', slug: 'discovery-call-ab12', durationMin: 30, bufferMin: 0,
  location: '', description: '', public: true, active: true, kind: 'meeting', createdAt: '',
};

/** Opens the page at `at` on the given slots; answers the times its buttons offer once they are drawn. */
async function offered(settings: Partial<Settings>, slots: string[], at: string): Promise<string[]> {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(at));
  const html = bookingPage({ timezone: 'America/Denver', businessName: 'Tolv Studio', ...settings } as Settings, type);
  (globalThis as { fetch: unknown }).fetch = () => Promise.resolve({ ok: true, json: () => Promise.resolve({ slots }) });
  const body = html.slice(html.indexOf('<body'), html.lastIndexOf('</body>'));
  const scripts = [...body.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  document.body.innerHTML = body.replace(/<script>[\s\S]*?<\/script>/g, '').replace(/^<body[^>]*>/, '');
  new Function(scripts.join('\n'))();
  await vi.waitFor(() => expect(document.querySelector('#times')!.textContent).not.toContain('Loading'));
  const chosen: string[] = [];
  for (const day of document.querySelectorAll<HTMLButtonElement>('.days button')) {
    day.click();
    for (const b of document.querySelectorAll<HTMLButtonElement>('.slots button')) chosen.push(`${day.textContent} ${b.textContent}`.replace(/[\u202f\u00a0]/g, ' '));
  }
  return chosen;
}

// Published at 12:55 with a day's notice: Friday 1:00 PM was open then. The visitor comes at 1:05 PM.
const slots = ['2026-12-18T20:00:00.000Z', '2026-12-18T20:30:00.000Z'];
it.each([
  [24, ['Fri, Dec 18 1:30 PM']],
  [0, ['Fri, Dec 18 1:00 PM', 'Fri, Dec 18 1:30 PM']],
])('with %i hours of notice the page leaves out the times that came inside it since it was published', async (notice, expected) => {
  expect(await offered({ bookingNoticeHours: notice }, slots, '2026-12-17T20:05:00.000Z')).toEqual(expected);
});
