// @vitest-environment happy-dom
// A form's draft outlives the form: shown again when it comes back, forgotten once saved or set back.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { dropDraft, keptDraft, useDraft } from './drafts';

let el: HTMLElement;
afterEach(() => {
  render(null, el);
  el.remove();
});

let setter: (v: string) => void = () => {};
let drop: () => void = () => {};
function Form({ id, start = '' }: { id: string; start?: string }) {
  const [text, setText, forget] = useDraft(`note:${id}`, start);
  setter = setText;
  drop = forget;
  return <textarea value={text} />;
}
const shown = () => (el.querySelector('textarea') as HTMLTextAreaElement).value;
async function show(node: preact.ComponentChild) {
  el ??= document.createElement('div');
  if (!el.isConnected) document.body.appendChild(el);
  await act(() => render(node, el));
}

describe('useDraft', () => {
  it('shows what was typed when the form comes back, per record, and after the page is loaded again', async () => {
    await show(<Form id="a" start="from the record" />);
    await act(() => setter('typed for a'));
    await show(<p />);
    await show(<Form id="b" start="b's record" />);
    expect(shown()).toBe("b's record");
    await show(<Form id="a" start="from the record" />);
    expect(shown()).toBe('typed for a');
    // The web view's storage holds it for the next start.
    expect(JSON.parse(localStorage.getItem('typed:note:a')!)).toBe('typed for a');
  });

  it('forgets the draft once set back to where it started, or when the form says it is stored', async () => {
    await show(<Form id="c" start="start" />);
    await act(() => setter('changed'));
    expect(keptDraft('note:c')).toBe('changed');
    await act(() => setter('start'));
    expect(keptDraft('note:c')).toBeUndefined();
    await act(() => setter('saved text'));
    await act(() => drop());
    expect(keptDraft('note:c')).toBeUndefined();
    await show(<p />);
    await show(<Form id="c" start="saved text" />);
    expect(shown()).toBe('saved text');
    dropDraft('note:c');
  });

  it('a stored draft that is not JSON is passed over', async () => {
    localStorage.setItem('typed:note:d', '{broken');
    await show(<Form id="d" start="record" />);
    expect(shown()).toBe('record');
  });
});
