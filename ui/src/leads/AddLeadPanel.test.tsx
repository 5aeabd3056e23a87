// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { mountWithToasts, until, type Mounted } from '../testing/panel';
import type { PageState } from '../shell/nav';

let fx: ServicesFixture | null = null;
let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  fx?.dispose();
  fx = null;
});

const page = (body: string) => ({ body: `<html><head><title>Harbor Cafe | Denver</title></head><body>${body}</body></html>`, headers: { 'content-type': 'text/html' } });

async function mount() {
  fx = await servicesFixture();
  const { AddLeadPanel } = await import('./AddLeadPanel');
  const went: PageState[] = [];
  mounted = await mountWithToasts(<AddLeadPanel go={(s) => went.push(s)} onClose={() => {}} />);
  const { el } = mounted;
  const button = (text: string) => [...el.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
  const field = (label: string) =>
    [...el.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(label))!.querySelector('input, textarea') as HTMLInputElement;
  const type = (label: string, value: string) =>
    act(() => {
      const input = field(label);
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  return { el, fx: fx!, http: fx!.http, button, field, type, went, text: () => el.textContent ?? '' };
}

describe('AddLeadPanel', () => {
  it('fills the empty fields from a link, says how many, and keeps what was typed', async () => {
    const { http, button, field, type, text } = await mount();
    http.on('GET', 'https://harbor.example', page('<a href="tel:303-555-0100">call</a><a href="https://instagram.com/harborcafe">ig</a>'));
    http.on('GET', /harbor\.example\/(contact|contact-us|about)$/, { status: 404, body: '' });
    await type('Phone', '720-555-0199');
    await type('Paste a link', 'harbor.example');
    await act(() => button('Fill in').click());
    await until(() => text().includes('Filled'), 'the result line');
    expect(text()).toContain('Filled 3 fields from the page itself. Check them before saving; no contact email turned up.');
    expect(field('Business or person').value).toBe('Harbor Cafe');
    expect(field('Website').value).toBe('https://harbor.example/');
    expect(field('Phone').value).toBe('720-555-0199');
    expect(field('Instagram').value).toBe('https://instagram.com/harborcafe');
    expect(field('Notes').value).toBe('From harbor.example');
  });

  it('says when a page gave nothing, and saves by hand into the lead page', async () => {
    const { http, button, type, text, went } = await mount();
    http.on('GET', /gone\.example/, { status: 404, body: '' });
    await type('Website', 'https://gone.example/');
    await type('Paste a link', 'https://gone.example/');
    await act(() => button('Fill in').click());
    await until(() => text().includes("Couldn't find anything new on that page."), 'the nothing-found line');
    expect(button('Save and open').disabled).toBe(true);
    await type('Business or person', 'Gone Bakery');
    await act(() => button('Save and open').click());
    await until(() => went.length > 0, 'the lead page');
    expect(went[0]).toMatchObject({ page: 'lead' });
  });

  it('tells the user when the lead was already saved', async () => {
    const { fx, button, type, text, went } = await mount();
    await fx.handle.execute("INSERT INTO leads (id, place_id, name, created_at, updated_at) VALUES ('L1', 'osm-1', 'Harbor Cafe', 'x', 'x')");
    await type('Business or person', 'Harbor Cafe');
    await type('Email', 'hi@harbor.example');
    await act(() => button('Save and open').click());
    await until(() => text().includes('was already saved'), 'the already-saved toast');
    expect(text()).toContain('Harbor Cafe was already saved, so I added what was new to it.');
    expect(went).toEqual([{ page: 'lead', id: 'L1' }]);
    expect(await fx.handle.select('SELECT email FROM leads')).toEqual([{ email: 'hi@harbor.example' }]);
  });
});
