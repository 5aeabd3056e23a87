// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mountWithToasts, servicesFixture, until, type Mounted, type ServicesFixture } from '../testing';
import type { CommandHandler } from '../store/testing/sqlFake';

let fx: ServicesFixture | null = null;
let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
  fx?.dispose();
  fx = null;
  localStorage.clear();
});

async function setup(commands: Record<string, CommandHandler> = {}) {
  fx = await servicesFixture({ commands });
  const h = fx.handle;
  for (const [id, name, score] of [['a', 'Alder Cafe', 70], ['b', 'Birch Bakery', 50], ['c', 'Cedar Florist', 30], ['d', 'Dune Diner', 10]] as const) {
    await h.execute(
      "INSERT INTO leads (id, name, status, score, audit, snapshot_slug, created_at, updated_at) VALUES ($1, $2, 'audited', $3, '{}', $4, $5, $5)",
      [id, name, score, `slug-${id}`, '2025-01-01T00:00:00.000Z'],
    );
  }
  const { LeadsPage } = await import('./LeadsPage');
  const went: unknown[] = [];
  page = await mountWithToasts(<LeadsPage go={(s) => went.push(s)} />);
  const el = page.el;
  const button = (label: string) => [...el.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement;
  const names = () => [...el.querySelectorAll('tbody tr.click .row-link')].map((b) => b.textContent);
  await until(() => names().length === 4, 'the rows');
  return { el, button, names, went };
}

describe('the Leads page', () => {
  it('deletes the selected leads after the second click and says how many', async () => {
    const { el, button, names } = await setup();
    for (const n of ['Alder Cafe', 'Birch Bakery', 'Cedar Florist']) {
      await act(() => (el.querySelector(`input[aria-label="Select ${n}"]`) as HTMLInputElement).click());
    }
    expect(el.textContent).toContain('3 selected');
    await act(() => button('Delete').click());
    expect(names()).toHaveLength(4);
    await act(() => button('Click to delete 3').click());
    await until(() => names().length === 1, 'the rows gone');
    expect(names()).toEqual(['Dune Diner']);
    expect(el.textContent).toContain('Deleted 3 leads.');
    expect(el.textContent).toContain('0 selected');
    const [{ n }] = await fx!.handle.select<{ n: number }>('SELECT COUNT(*) AS n FROM leads');
    expect(n).toBe(1);
  });

  it('sorts by a clicked column, keeps the choice, and opens a lead from its row', async () => {
    const { el, names, went } = await setup();
    const header = (label: string) => [...el.querySelectorAll('th.sortable')].find((t) => t.textContent!.startsWith(label)) as HTMLElement;
    await act(() => header('Score').click());
    expect(header('Score').textContent).toBe('Score ↑');
    // The list is read again in the new order.
    await until(() => names()[0] === 'Dune Diner', 'the new order');
    expect(names()).toEqual(['Dune Diner', 'Cedar Florist', 'Birch Bakery', 'Alder Cafe']);
    expect(localStorage.getItem('tolvandreksa.leadsSortDir')).toBe('1');
    await act(() => (el.querySelector('tbody tr.click:not(.group-row)') as HTMLElement).click());
    expect(went).toEqual([{ page: 'lead', id: 'd' }]);
  });

  it.each([
    ['written', (done: (v: unknown) => void) => done('/home/x/Downloads/TOLVANDREKSA export'), 'Exported to your Downloads folder.'],
    ['refused', (_: unknown, failed: (e: unknown) => void) => failed('No space left on device'), 'No space left on device'],
  ] as const)('shows the export running and takes no second click until the files are %s', async (_, end, said) => {
    const calls: Record<string, unknown>[] = [];
    let done: (v: unknown) => void = () => {};
    let failed: (e: unknown) => void = () => {};
    const { el, button } = await setup({
      save_export: (args) => {
        calls.push(args);
        return new Promise((resolve, reject) => ((done = resolve), (failed = reject)));
      },
    });
    await act(() => button('Export').click());
    expect(button('Exporting…').disabled).toBe(true);
    await act(() => button('Exporting…').click());
    expect(calls).toHaveLength(1);
    expect((calls[0].files as { name: string }[]).map((f) => f.name)).toEqual(['leads.csv', 'sends.csv', 'replies.csv', 'do-not-contact.csv']);
    await act(() => end(done, failed));
    await until(() => el.textContent!.includes(said), said);
    expect(button('Export').disabled).toBe(false);
  });
});
