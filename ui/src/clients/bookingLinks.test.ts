// @vitest-environment happy-dom
// Session types changing in the app republish the project pages already online, through the real hosting
// commands to the loopback sshd, so their "Book:" links match what can be booked.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { expect, it } from 'vitest';
import { hostedGalleries } from '../galleries/testing';

const hosted = hostedGalleries({ timezone: 'America/Denver' });

async function until(check: () => boolean, what: string): Promise<void> {
  for (const end = Date.now() + 60_000; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) if (check()) return;
  throw new Error(`never happened: ${what}`);
}

it('a new or removed session type puts its "Book:" link on the project pages already online, and only on those', async () => {
  const { clients } = hosted.fx();
  const portal = await import('./portal');
  const { saveSessionType, deleteSessionType } = await import('../schedule/sessionTypes');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
  const online = await clients.createProject({ clientId: client.id, title: 'Linked gala' });
  const offline = await clients.createProject({ clientId: client.id, title: 'Unpublished gala' });
  await clients.updateProject(online.id, { status: 'booked', shootStart: '2026-06-13' });
  await portal.publishPortal(online.id);
  const page = (slug: string) => join(hosted.servers().hosting.www, 'clients', slug, 'index.html');
  const shown = () => readFileSync(page(online.slug), 'utf8');
  const name = `Walkthrough ${randomUUID().slice(0, 6)}`;
  expect(shown()).not.toContain(`Book: ${name}`);

  const stop = portal.watchBookingLinks();
  try {
    const id = await saveSessionType({ name, durationMin: 30, public: false });
    await until(() => shown().includes(`Book: ${name}`), 'the link on the page');
    await deleteSessionType(id);
    await until(() => !shown().includes(`Book: ${name}`), 'the link gone');
  } finally {
    stop();
  }
  // A page that was never published stays off the host.
  expect(() => readFileSync(page(offline.slug))).toThrow();
}, 150_000);
