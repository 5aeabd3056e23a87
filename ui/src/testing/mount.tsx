// Mounts a page of the shell on a real SQLite store (the fake SQL bridge) for tests.
import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import { createSqlFake, type SqlFake, type SqlFakeOptions } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';
import type { IpcBridge } from '../shell/ipc';
import { until } from './panel';

export interface Mounted {
  fake: SqlFake;
  root: HTMLElement;
  settings: Awaited<ReturnType<typeof freshStore>>['settings'];
  /** Every bridge call whose command is cmd, in order. */
  callsOf(cmd: string): Record<string, unknown>[];
  show(node: ComponentChildren): Promise<void>;
  waitFor(test: () => boolean, what?: string): Promise<void>;
  click(el: Element | null | undefined): Promise<void>;
  act(fn: () => void | Promise<void>): Promise<void>;
  text(): string;
  dispose(): void;
}

// `wrap` may stand in front of the fake bridge to make chosen calls fail.
export async function mountShell(options: SqlFakeOptions & { wrap?: (b: IpcBridge) => IpcBridge } = {}): Promise<Mounted> {
  const fake = createSqlFake(options);
  const bridge = options.wrap ? options.wrap(fake.bridge) : fake.bridge;
  const { settings } = await freshStore(bridge);
  const { ToastProvider } = await import('../kit/toast');
  const root = document.createElement('div');
  document.body.append(root);
  const m: Mounted = {
    fake,
    root,
    settings,
    callsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    async show(node) {
      await act(async () => render(<ToastProvider>{node}</ToastProvider>, root));
    },
    async waitFor(test, what = 'condition') {
      await until(test, what, () => root.textContent);
    },
    async click(el) {
      if (!el) throw new Error('nothing to click');
      await act(async () => {
        (el as HTMLElement).click();
      });
      await act(() => new Promise<void>((r) => setTimeout(r, 0)));
    },
    async act(fn) {
      await act(async () => {
        await fn();
      });
    },
    text: () => root.textContent ?? '',
    dispose() {
      render(null, root);
      root.remove();
      fake.dispose();
    },
  };
  return m;
}

export function buttonNamed(root: ParentNode, label: string): HTMLButtonElement | undefined {
  return [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
}
