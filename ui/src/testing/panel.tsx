// Mounting a settings panel for a test: inside the toast provider, in a fresh element of the page.

import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';

/**
 * How long a wait for the page allows: far above its time on a busy machine, and under the test's own
 * 30 s so that a failure names what it waited for.
 */
export const WAIT_MS = 20_000;

/**
 * Lets the page run until the check holds; fails naming what never happened and, with `seen`, what the page
 * showed then.
 */
export async function until(check: () => boolean, what: string, seen?: () => string | null | undefined): Promise<void> {
  const end = Date.now() + WAIT_MS;
  while (!check()) {
    if (Date.now() > end) {
      const shown = seen?.();
      throw new Error(`never happened in ${WAIT_MS} ms: ${what}${shown == null ? '' : `; the page showed: ${shown.slice(0, 1000)}`}`);
    }
    await act(() => new Promise<void>((r) => setTimeout(r, 5)));
  }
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
