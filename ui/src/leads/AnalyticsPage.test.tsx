// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { leadsFixture, type LeadsFixture } from './testing/fixture';
import { daysAgo, seeder } from './testing/seed';
import type { SqlValue } from '../store';
import { until } from '../testing';

let fx: LeadsFixture | null = null;
let root: HTMLElement | null = null;
afterEach(() => {
  if (root) render(null, root);
  root?.remove();
  root = null;
  fx?.fake.dispose();
  fx = null;
});


/** Seeds the database, then shows the page on it. */
async function mount(arrange: (f: LeadsFixture, seed: ReturnType<typeof seeder>) => Promise<unknown> = async () => {}) {
  fx = await leadsFixture();
  const seed = seeder(fx.handle);
  await arrange(fx, seed);
  const { AnalyticsPage } = await import('./AnalyticsPage');
  const { ToastProvider } = await import('../kit/toast');
  const went: unknown[] = [];
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(async () =>
    render(
      <ToastProvider>
        <AnalyticsPage go={(s) => went.push(s)} />
      </ToastProvider>,
      root!,
    ),
  );
  const el = root;
  await until(() => !el.textContent?.includes('Loading…') && !el.textContent?.includes('Counting…'), 'the figures and breakdowns');
  const text = () => el.textContent ?? '';
  const button = (label: string) => {
    const b = [...el.querySelectorAll('button')].find((x) => x.textContent === label);
    if (!b) throw new Error(`no button ${label}`);
    return b as HTMLButtonElement;
  };
  const click = (label: string) => act(() => button(label).click());
  const figure = (label: string) => {
    const card = [...el.querySelectorAll('.stat')].find((c) => c.querySelector('span')?.textContent === label);
    return [...(card?.children ?? [])].map((c) => c.textContent);
  };
  const section = (title: string) => [...el.querySelectorAll('section.card')].find((s) => s.querySelector('h2')?.textContent?.startsWith(title)) as HTMLElement;
  return { el, fx: fx!, seed, text, button, click, figure, section, went };
}

type Columns = Record<string, SqlValue>;
const PITCHED: Columns = { status: 'sent', sent_at: daysAgo(5), created_at: daysAgo(6) };

// The first mount loads the page's modules afresh, which takes a while on a busy machine.
describe('Analytics page', { timeout: 20000 }, () => {
  it('shows zeros and "–" with no leads', async () => {
    const p = await mount();
    expect(p.text()).toContain('Nothing pitched in this period yet.');
    expect(p.figure('Pitched')).toEqual(['Pitched', '0', '0 found']);
    expect(p.figure('Reply rate')).toEqual(['Reply rate', '–', '0 replied']);
    expect(p.figure('Interested')).toEqual(['Interested', '–', '0 leads · 0 calls booked']);
    expect(p.figure('Claude per reply')).toEqual(['Claude per reply', '–', '$0.00 spent in total']);
    for (const label of ['Per lead found', 'Per pitch sent', 'Per reply', 'Per call booked']) expect(p.figure(label)[1]).toBe('–');
    expect(p.section('What gets replies').textContent).toContain('No leads in this period.');
    expect(p.section('Deliverability').textContent).not.toContain('●');
    expect(p.section('Which email got the reply')).toBeUndefined();
    expect(p.section('Score tuning').textContent).toContain('It needs 20 more pitches and 5 more replies in this period.');
  });

  it('greys a value with few pitches and never names it the best segment', async () => {
    const p = await mount(async (f, seed) => {
      for (let i = 0; i < 20; i++) {
        const id = await f.addLead({ ...PITCHED, industry: i < 4 ? 'Bakeries' : 'Cafes' });
        await seed.send(id, daysAgo(5));
        if (i < 3 || i === 10 || i === 11) await seed.reply(id, 'interested', daysAgo(4));
      }
    });
    expect(p.figure('Reply rate')).toEqual(['Reply rate', '25%', '5 replied']);
    expect(p.el.querySelector('.notice.success')).toBeNull();
    await p.click('Industry');
    const rows = [...p.section('What gets replies').querySelectorAll('tbody tr')];
    expect(rows.map((r) => [r.className, r.children[0].textContent])).toEqual([
      ['', 'Cafes'],
      ['dim', 'Bakeries · few pitches'],
    ]);
    expect([...rows[1].children].map((c) => c.textContent)).toEqual(['Bakeries · few pitches', '4', '4', '0%', '75%', '75%', '0']);
    expect(p.section('What gets replies').querySelector('th')?.textContent).toBe('Industry');
  });

  it('shows the first figures while the breakdowns are counted, and a period switched meanwhile keeps its own', async () => {
    const p = await mount(async (f) => {
      await f.addLead({ ...PITCHED, industry: 'Cafes' });
      await f.addLead({ created_at: daysAgo(200), industry: 'Long ago' });
    });
    // The breakdowns' statement waits until let go; the rest answers at once.
    const held: { go: () => void; done: Promise<unknown> }[] = [];
    const bridge = p.fx.fake.bridge;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = ((cmd: string, args?: Record<string, unknown>) => {
      if (!String(args?.query ?? '').includes('alike AS')) return invoke(cmd, args);
      let go = () => {};
      const done = new Promise<void>((r) => (go = r)).then(() => invoke(cmd, args));
      held.push({ go, done });
      return done;
    }) as typeof bridge.invoke;
    const release = (i: number) => act(async () => {
      held[i].go();
      await held[i].done;
    });
    const industries = () => [...p.section('What gets replies').querySelectorAll('tbody tr td:first-child')].map((td) => td.textContent);
    await p.click('All time');
    await until(() => p.figure('Pitched')[2] === '2 found' && held.length === 1, 'the totals of all time');
    expect(p.section('What gets replies').textContent).toContain('Counting…');
    await p.click('90 days');
    await until(() => p.figure('Pitched')[2] === '1 found' && held.length === 2, 'the totals of 90 days');
    await release(1);
    await until(() => !p.text().includes('Counting…'), 'the breakdowns of 90 days');
    await release(0);
    await p.click('Industry');
    expect(industries()).toEqual(['Cafes · few pitches']);
    expect(p.figure('Pitched')[2]).toBe('1 found');
  });

  it.each([
    [1, 'Healthy', false],
    [2, 'Watch this', true],
    [5, 'Serious', true],
  ])('%d bounces in 100 sends read %s', async (bounces, status, notice) => {
    const p = await mount(async (f, seed) => {
      const id = await f.addLead(PITCHED);
      for (let i = 0; i < 100; i++) await seed.send(id, daysAgo(5));
      for (let i = 0; i < bounces; i++) await seed.reply(id, 'bounce', daysAgo(4));
    });
    const box = p.section('Deliverability');
    const cells = [...box.querySelectorAll('tr')].map((r) => [...r.children].map((c) => c.textContent));
    expect(cells[0]).toEqual(['Emails sent', '100']);
    expect(cells[1]).toEqual(['Bounced', `${bounces} · ${bounces}% ● ${status}`]);
    expect(cells[2]).toEqual(['Unsubscribed', '0 · 0% ● Healthy']);
    expect(box.textContent?.includes('Bounces above 2% can push your mail into spam folders.')).toBe(notice);
  });

  it('writes spend in whole dollars from $10 and in cents below', async () => {
    const p = await mount(async (_f, seed) => {
      await seed.usage('audit', 12.4);
      await seed.usage('draft', 0.456);
    });
    const rows = [...p.section('Spend').querySelectorAll('table tr')].map((r) => [r.children[0].textContent, r.children[2].textContent]);
    expect(rows).toEqual([
      ['Audits', '$12'],
      ['Pitch drafts', '$0.46'],
    ]);
    expect(p.figure('Claude per reply')[2]).toBe('$13 spent in total');
  });

  it('shows which e-mail of the thread got the reply', async () => {
    const p = await mount(async (f, seed) => {
      const a = await f.addLead(PITCHED);
      const b = await f.addLead(PITCHED);
      for (const d of [10, 7]) await seed.send(a, daysAgo(d));
      await seed.reply(a, 'interested', daysAgo(6));
      await seed.send(b, daysAgo(10));
    });
    const rows = [...p.section('Which email got the reply').querySelectorAll('tbody tr')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Pitch', '2', '0 · 0%'],
      ['Follow-up 1', '1', '1 · 100%'],
      ['Whole thread', '2', '1 · 50%'],
    ]);
  });

  // 20 pitched leads with an audit; half are in every factor's group.
  async function tuningLeads(f: LeadsFixture, seed: ReturnType<typeof seeder>, repliedInGroup: number, repliedOutside: number) {
    const audit = JSON.stringify({ findings: [{ check: 'hero', severity: 'high' }] });
    for (let i = 0; i < 20; i++) {
      const inGroup = i < 10;
      const id = await f.addLead({
        ...PITCHED,
        audit,
        score: 1,
        stage: inGroup ? 'new' : 'established',
        distance_km: inGroup ? 5 : 100,
        tags: JSON.stringify(inGroup ? [{ group: 'gap', value: 'Hero', severity: 'high' }] : []),
      });
      const k = inGroup ? i : i - 10;
      if (k < (inGroup ? repliedInGroup : repliedOutside)) await seed.reply(id, 'interested', daysAgo(4));
    }
  }

  it('keeps the tuning button off when no weight would move', async () => {
    const p = await mount((f, seed) => tuningLeads(f, seed, 3, 3));
    expect(p.section('Score tuning').textContent).toContain('Based on 20 pitches and 6 replies.');
    const now = [...p.section('Score tuning').querySelectorAll('tbody tr')].map((r) => [r.children[2].textContent, r.children[3].textContent]);
    expect(now).toEqual([['1', '1'], ['1', '1'], ['1', '1']]);
    expect(p.button('Use these weights and re-score').disabled).toBe(true);
    await p.click('Set weights by hand');
    expect(p.went).toEqual([{ page: 'settings' }]);
  });

  it('saves the suggested weights, re-scores and says how many scores changed', async () => {
    const p = await mount((f, seed) => tuningLeads(f, seed, 6, 0));
    const suggested = [...p.section('Score tuning').querySelectorAll('tbody tr')].map((r) => [r.children[0].textContent, r.children[3].textContent, r.children[3].className]);
    expect(suggested).toEqual([
      ['Gap size', '2.75', 'num ok'],
      ['Stage and signals', '2.75', 'num ok'],
      ['Distance', '2.75', 'num ok'],
    ]);
    const go = p.button('Use these weights and re-score');
    expect(go.disabled).toBe(false);
    await act(() => go.click());
    await until(() => p.text().includes('lead scores changed.'), 'the toast');
    expect(p.el.querySelector('.toast')?.textContent).toBe('New weights saved. 20 lead scores changed.');
    const scores = await p.fx.handle.select<{ score: number }>('SELECT DISTINCT score FROM leads');
    expect(scores.every((s) => s.score !== 1)).toBe(true);
    await until(() => p.text().includes('Last tuned'), 'the tuned date');
    expect(p.section('Score tuning').textContent).toMatch(/Last tuned [A-Z][a-z]{2} \d{1,2}, \d{4}\./);
  });

  it('shows a database failure as a notice and keeps the period switch working', async () => {
    const p = await mount(async (f) => {
      await f.addLead({ created_at: daysAgo(200), industry: 'Long ago' });
      await f.handle.execute('ALTER TABLE usage RENAME TO usage_away');
    });
    expect(p.el.querySelector('.notice.error')?.textContent).toMatch(/usage/);
    await p.fx.handle.execute('ALTER TABLE usage_away RENAME TO usage');
    await p.click('All time');
    await until(() => !p.el.querySelector('.notice.error'), 'the figures again');
    expect(p.figure('Pitched')[2]).toBe('1 found');
    await p.click('30 days');
    await until(() => p.figure('Pitched')[2] === '0 found', 'the shorter period');
  });
});
