// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { BudgetError } from '../ai';
import { runBulk, type BulkProgress } from './bulk';
import { auditDoneMessage, searchDoneMessage } from './jobs';
import { servicesFixture, type ServicesFixture } from '../testing/services';

const tick = () => new Promise((r) => setTimeout(r, 1));

describe('runBulk', () => {
  it('a reached spending cap at the third of ten stops handing out leads; the untouched count as failed', async () => {
    const leads = Array.from({ length: 10 }, (_, i) => ({ id: `l${i + 1}`, name: `Lead ${i + 1}` }));
    const started: string[] = [];
    const seen: BulkProgress[] = [];
    const result = await runBulk(
      leads,
      'audit',
      (p) => seen.push(p),
      async (lead) => {
        started.push(lead.id);
        await tick();
        if (lead.id === 'l3') throw new BudgetError('This month\'s AI cap of $25 is reached.');
        // The two before it are still at work when the cap is hit.
        for (let i = 0; i < 5; i++) await tick();
      },
    );
    expect(started).toEqual(['l1', 'l2', 'l3']);
    expect(result).toEqual({ ok: 2, failed: 8, errors: ["Lead 3: This month's AI cap of $25 is reached."] });
    expect(seen.some((p) => p.current === 'Lead 1, Lead 2 and Lead 3')).toBe(true);
    expect(seen[seen.length - 1]).toEqual({ done: 10, total: 10, failed: 1, current: '' });
  });

  it('other failures are listed per lead and never stop the run', async () => {
    const leads = Array.from({ length: 5 }, (_, i) => ({ id: `l${i}`, name: `Lead ${i}` }));
    const result = await runBulk(leads, 'draft', () => {}, async (lead) => {
      if (lead.id === 'l1' || lead.id === 'l3') throw new Error('No e-mail address.');
    });
    expect(result).toEqual({ ok: 3, failed: 2, errors: ['Lead 1: No e-mail address.', 'Lead 3: No e-mail address.'] });
  });
});

describe('job messages', () => {
  it.each([
    [{ added: 1, found: 5 }, 'Search finished: 1 new lead (5 found).'],
    [{ added: 3, found: 5 }, 'Search finished: 3 new leads (5 found).'],
    [{ added: 0, found: 4 }, 'Search finished. All 4 were already on your list.'],
    [{ added: 0, found: 0 }, 'Search finished. Nothing new turned up.'],
  ])('search %o', (r, message) => {
    expect(searchDoneMessage(r)).toBe(message);
  });

  it.each([
    [{ ok: 1, failed: 0, errors: [] }, { message: 'Audits finished: 1 lead audited.' }],
    [{ ok: 3, failed: 1, errors: ['x'] }, { message: 'Audits finished: 3 leads audited, 1 failed.' }],
    [{ ok: 0, failed: 2, errors: ['x', 'y'] }, { message: 'Audits finished: 0 leads audited, 2 failed.', tone: 'error' }],
  ])('audit %o', (r, done) => {
    expect(auditDoneMessage(r)).toEqual(done);
  });
});

describe('the background search', () => {
  let fx: ServicesFixture | null = null;
  afterEach(() => {
    fx?.dispose();
    fx = null;
  });

  async function setup(settings: Record<string, unknown>) {
    fx = await servicesFixture({ settings });
    const jobs = await import('./jobs');
    const heard: { message: string; tone?: string }[] = [];
    window.addEventListener(jobs.JOB_DONE_EVENT, (e) => heard.push((e as CustomEvent).detail));
    const settle = async () => {
      for (let i = 0; i < 500 && jobs.currentJobs().search?.running; i++) await tick();
    };
    return { jobs, heard, settle };
  }

  it('runs one search at a time and announces what it added', async () => {
    const { jobs, heard, settle } = await setup({ homeLat: 39.74, homeLng: -104.99, homeLabel: 'Denver, CO', homeState: 'CO' });
    fx!.http.on('POST', /overpass/, {
      status: 200,
      body: { elements: [{ type: 'node', id: 1, lat: 39.75, lon: -104.98, tags: { name: 'Larimer Coffee', amenity: 'cafe' } }] },
    });
    expect(jobs.startSearchJob({ categories: ['restaurants'], radiusKm: 10 })).toBe(true);
    expect(jobs.startSearchJob({ categories: ['restaurants'] })).toBe(false);
    await settle();
    expect(jobs.currentJobs().search).toMatchObject({ running: false, error: null, result: { added: 1, found: 1 } });
    expect(heard.at(-1)).toEqual({ message: 'Search finished: 1 new lead (1 found).' });
    jobs.clearFinishedJobs();
    expect(jobs.currentJobs()).toEqual({ search: null, audit: null });
    expect(jobs.startAuditJob([])).toBe(false);
  });

  it('keeps the error of a search that cannot start and announces it as an error', async () => {
    const { jobs, heard, settle } = await setup({});
    expect(jobs.startSearchJob({ categories: ['restaurants'] })).toBe(true);
    await settle();
    expect(jobs.currentJobs().search).toMatchObject({ running: false, error: 'Set a home location in Settings, or type an area to search.' });
    expect(heard.at(-1)).toEqual({ message: 'The search stopped: Set a home location in Settings, or type an area to search.', tone: 'error' });
  });
});
