// Mounting a settings panel for a test: inside the toast provider, in a fresh element of the page.

import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';

/** Lets the page run until the check holds; fails naming what never happened. */
export async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await act(() => new Promise<void>((r) => setTimeout(r, 5)));
  }
  throw new Error(`never happened: ${what}`);
}

export interface Mounted {
  el: HTMLElement;
  /** Takes the panel off the page. */
  unmount(): void;
}

export async function mountWithToasts(node: ComponentChildren): Promise<Mounted> {
  const { ToastProvider } = await import('../kit/toast');
  const el = document.createElement('div');
  document.body.appendChild(el);
  await act(async () => render(<ToastProvider>{node}</ToastProvider>, el));
  return {
    el,
    unmount() {
      render(null, el);
      el.remove();
    },
  };
}

/** The first button whose trimmed text matches. */
export const buttonMatching = (root: Element, text: RegExp) =>
  [...root.querySelectorAll('button')].find((b) => text.test(b.textContent?.trim() ?? '')) as HTMLButtonElement | undefined;
