// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { ToastProvider, useToast } from './toast';
import { useBusy } from './busy';
import { ConfirmButton, ProgressBar, TagInput } from './components';

let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

const toastText = () => root.querySelector('.toast')?.textContent ?? null;

describe('toasts', () => {
  it('shows only the latest toast, for its full time', () => {
    let show!: ReturnType<typeof useToast>;
    function Probe() {
      show = useToast();
      return null;
    }
    act(() => render(<ToastProvider><Probe /></ToastProvider>, root));
    act(() => show('first'));
    act(() => { vi.advanceTimersByTime(3000); });
    act(() => show('second'));
    expect(toastText()).toBe('second');
    act(() => { vi.advanceTimersByTime(3400); });
    expect(toastText()).toBe('second');
    act(() => { vi.advanceTimersByTime(200); });
    expect(toastText()).toBeNull();

    act(() => show('bad', 'error'));
    expect(root.querySelector('.toast.error')).not.toBeNull();
    act(() => { vi.advanceTimersByTime(6900); });
    expect(toastText()).toBe('bad');
    act(() => { vi.advanceTimersByTime(200); });
    expect(toastText()).toBeNull();
  });

  it('moves to the top when the field being typed in sits under its corner', () => {
    let show!: ReturnType<typeof useToast>;
    function Probe() {
      show = useToast();
      return (
        <>
          <input id="low" />
          <input id="high" />
        </>
      );
    }
    act(() => render(<ToastProvider><Probe /></ToastProvider>, root));
    const place = (id: string, top: number) =>
      Object.assign(root.querySelector<HTMLInputElement>(`#${id}`)!, {
        getBoundingClientRect: () => ({ left: innerWidth - 300, right: innerWidth - 40, top, bottom: top + 34, width: 260, height: 34 }),
      });
    const low = place('low', innerHeight - 80);
    const high = place('high', 40);
    const corner = () => root.querySelector('.toast')!.classList.contains('top');
    const cases: [HTMLInputElement | null, boolean][] = [
      [null, false],
      [high, false],
      [low, true],
    ];
    for (const [field, atTop] of cases) {
      act(() => (field ? field.focus() : (document.activeElement as HTMLElement | null)?.blur()));
      act(() => show('Login refused', 'error'));
      expect(corner(), String(field?.id)).toBe(atTop);
    }
    // Choosing the covered field while the toast shows moves it too.
    act(() => high.focus());
    act(() => show('again', 'error'));
    expect(corner()).toBe(false);
    act(() => low.focus());
    expect(corner()).toBe(true);
  });

  it('a failing run ends as an error toast and leaves busy null', async () => {
    let busy!: ReturnType<typeof useBusy>;
    function Probe() {
      busy = useBusy();
      return <span id="b">{busy.busy ?? 'idle'}</span>;
    }
    act(() => render(<ToastProvider><Probe /></ToastProvider>, root));
    let result: unknown = 'unset';
    await act(async () => {
      result = await busy.run('check', async () => {
        throw new Error('Bad path');
      });
    });
    expect(result).toBeUndefined();
    expect(root.querySelector('.toast.error')?.textContent).toBe('Bad path');
    expect(root.querySelector('#b')?.textContent).toBe('idle');
    await act(async () => {
      result = await busy.run('save', async () => 3, (n) => `Saved ${n}.`);
    });
    expect(result).toBe(3);
    expect(toastText()).toBe('Saved 3.');
  });
});

describe('ProgressBar', () => {
  it.each([
    [140, '100%'],
    [-5, '0%'],
    [42, '42%'],
  ])('%s draws %s', (v, width) => {
    act(() => render(<ProgressBar value={v} />, root));
    expect((root.querySelector('.progress > div') as HTMLElement).style.width).toBe(width);
  });
});

describe('TagInput', () => {
  it('trims, refuses duplicates and blanks, and always clears the input', () => {
    let values: string[] = ['portrait'];
    const onChange = vi.fn((v: string[]) => (values = v));
    const draw = () => act(() => render(<TagInput values={values} onChange={onChange} />, root));
    draw();
    const input = root.querySelector('input') as HTMLInputElement;
    const add = root.querySelector('button') as HTMLButtonElement;
    const type = (text: string) => {
      input.value = text;
      act(() => { input.dispatchEvent(new Event('input')); });
      act(() => add.click());
      draw();
    };
    type('  wedding  ');
    expect(values).toEqual(['portrait', 'wedding']);
    expect(input.value).toBe('');
    type('wedding');
    type('   ');
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(input.value).toBe('');
    act(() => (root.querySelector('[aria-label="Remove portrait"]') as HTMLButtonElement).click());
    expect(values).toEqual(['wedding']);
  });
});

describe('ConfirmButton', () => {
  it('arms on the first click, disarms after 4 s, confirms on a second click', () => {
    const onConfirm = vi.fn();
    act(() => render(<ConfirmButton label="Delete" confirmLabel="Really delete?" onConfirm={onConfirm} />, root));
    const button = () => root.querySelector('button') as HTMLButtonElement;
    act(() => button().click());
    expect(button().className).toBe('btn armed');
    expect(button().textContent).toBe('Really delete?');
    act(() => { vi.advanceTimersByTime(4000); });
    expect(button().className).toBe('btn');
    act(() => button().click());
    act(() => { vi.advanceTimersByTime(3000); });
    act(() => button().click());
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(button().textContent).toBe('Delete');
  });
});

describe('secret field', () => {
  it('says nothing about the key until the keyring answers, then what it holds', async () => {
    const { setIpcBridge } = await import('../shell/ipc');
    const { createSqlFake } = await import('../store/testing/sqlFake');
    const { SecretField } = await import('./components');
    for (const [stored, shown] of [['sk-ant-0123456789abcdef', /^Saved •••• cdef\. Paste to replace\.$/], [null, /^Paste here$/]] as const) {
      let answer!: (v: string | null) => void;
      const f = createSqlFake({ commands: { secret_get: () => new Promise((r) => { answer = r; }) } });
      setIpcBridge(f.bridge);
      act(() => render(<ToastProvider><SecretField label="Claude API key" secretKey="claude_api_key" /></ToastProvider>, root));
      const placeholder = () => root.querySelector('input')!.getAttribute('placeholder');
      await act(async () => { await vi.advanceTimersByTimeAsync(50); });
      expect(placeholder()).toBe('');
      await act(async () => { answer(stored); await vi.advanceTimersByTimeAsync(0); });
      expect(placeholder()).toMatch(shown);
      render(null, root);
      setIpcBridge(null);
      f.dispose();
    }
  });
});
