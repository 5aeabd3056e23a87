// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { mountWithToasts, until, type Mounted } from '../testing/panel';
import { CLAUDE_KEY, MESSAGES, claudeJson } from './testing/claude';

let fx: ServicesFixture | null = null;
let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  fx?.dispose();
  fx = null;
});

async function mount(before: (fx: ServicesFixture) => Promise<unknown> = async () => {}) {
  fx = await servicesFixture({ secrets: { claude_api_key: CLAUDE_KEY }, settings: { fromEmail: 'me@studio.com' } });
  await fx.handle.execute("INSERT INTO leads (id, name, email, created_at, updated_at) VALUES ('L1', 'Harbor Grill', 'hello@harborgrill.com', 'x', 'x')");
  await before(fx);
  const { PeopleSection } = await import('./PeopleSection');
  mounted = await mountWithToasts(<PeopleSection leadId="L1" leadEmail="hello@harborgrill.com" />);
  const { el } = mounted;
  const button = (text: string) => [...el.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
  const click = (text: string) => act(() => button(text)!.click());
  const type = async (label: string, value: string) => {
    const field = [...el.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.startsWith(label));
    const input = field!.querySelector('input') as HTMLInputElement;
    await act(() => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const text = () => el.textContent ?? '';
  return { el, fx: fx!, button, click, type, text };
}

const reply = (fx: ServicesFixture, email: string, name: string, body = '') =>
  fx.handle.execute(
    "INSERT INTO replies (id, lead_id, message_id, from_email, from_name, body, kind, received_at, created_at) VALUES ($1, 'L1', $1, $2, $3, $4, 'question', 'x', 'x')",
    [`<${email}>`, email, name, body],
  );

describe('People section', () => {
  it('says who is known, refuses an empty person, adds, edits and removes one', async () => {
    const p = await mount();
    await until(() => p.text().includes('Only the lead\'s own address so far (hello@harborgrill.com).'), 'the empty line');
    await p.click('Add a person');
    await p.click('Add');
    await until(() => p.el.querySelector('.toast')?.textContent === 'Add a name, email or phone.', 'the refusal');

    await p.type('Name', 'Ann Lee');
    await p.type('Role', 'Owner');
    await p.type('Phone', '732-555-0101');
    await p.click('Add');
    await until(() => p.text().includes('Ann Lee'), 'the saved person');
    expect(p.text()).toContain('added by you');
    expect(p.text()).toContain('732-555-0101');

    await p.click('Edit');
    await p.type('Email', 'Ann@HarborGrill.com');
    await p.click('Save changes');
    await until(() => p.text().includes('ann@harborgrill.com · 732-555-0101'), 'the edit');

    await p.click('Remove');
    await p.click('Click again to remove');
    await until(() => p.text().includes('Only the lead\'s own address so far'), 'the removal');
  });

  it('offers the people in their replies and reads signatures on request', async () => {
    const p = await mount(async (fx) => {
      await reply(fx, 'raj@harborgrill.com', 'Raj Patel', 'Raj Patel\nEvents manager');
      fx.http.on('POST', MESSAGES, claudeJson({ people: [{ name: 'Dee Park', role: 'Chef', email: '', phone: '' }] }));
    });
    await until(() => p.text().includes('Spotted in their emails'), 'the suggestions');
    expect(p.text()).toContain('Raj Patel Wrote back to you.');
    await p.click('Find people in their emails');
    await until(() => p.el.querySelector('.toast')?.textContent === 'Found 2 people to add.', 'the toast');
    expect(p.text()).toContain('Dee Park Named in an email.');

    const addRaj = [...p.el.querySelectorAll('.suggestion')].find((s) => s.textContent?.includes('Raj'))!.querySelector('button')!;
    await act(() => addRaj.click());
    await until(() => p.text().includes('wrote back'), 'Raj saved');
    const saved = await p.fx.handle.select<Record<string, unknown>>('SELECT name, email, source FROM lead_contacts');
    expect(saved).toEqual([{ name: 'Raj Patel', email: 'raj@harborgrill.com', source: 'reply' }]);
    expect([...p.el.querySelectorAll('.suggestion')].map((s) => s.textContent)).toEqual(['Dee Park Named in an email.Add']);
  });
});
