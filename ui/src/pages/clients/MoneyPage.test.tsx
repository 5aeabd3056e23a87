// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../../testing/mount';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

describe('the Money page', () => {
  it('a failed read says so with a retry, never "Nothing outstanding" and $0; the retry shows the payments', async () => {
    let failing = true;
    m = await mountShell({
      wrap: (b) => ({
        ...b,
        invoke: (cmd, args) =>
          failing && cmd === 'plugin:sql|select' && JSON.stringify(args).includes('installments') ? Promise.reject('database is locked') : b.invoke(cmd, args),
      }),
    });
    const { db } = await import('../../store');
    const handle = await db();
    await handle.execute("INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('c1', 'Ada', '', 'x', 'x')");
    await handle.execute("INSERT INTO projects (id, client_id, title, slug, created_at, updated_at) VALUES ('p1', 'c1', 'Gala', 'gala', 'x', 'x')");
    await handle.execute("INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('i1', 'p1', '1001', 'sent', 'i1', '2026-05-01')");
    await handle.execute("INSERT INTO installments (id, invoice_id, label, amount_cents, status, due_date) VALUES ('a1', 'i1', 'Deposit', 50000, 'due', '2099-01-01')");
    const { MoneyPage } = await import('./MoneyPage');
    await m.show(<MoneyPage />);
    await m.waitFor(() => !!m!.root.querySelector('.read-failed'), 'the failed read');
    expect(m.root.querySelector('.read-failed')!.textContent).toContain("Couldn't read the payments: database is locked");
    expect(m.text()).not.toContain('Nothing outstanding');
    expect(m.text()).not.toContain('$0');
    failing = false;
    await m.click(buttonNamed(m.root.querySelector('.read-failed')!, 'Try again'));
    await m.waitFor(() => m!.text().includes('1001 · Deposit'), 'the payment after the retry');
    expect(m.root.querySelector('.read-failed')).toBeNull();
  });
});
