// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import type { IpcBridge } from '../shell/ipc';

const studio = vi.hoisted(() => ({ services: [] as unknown[], sessionTypes: [] as unknown[], fail: false, asked: 0 }));
vi.mock('../clients/panels', async (orig) => ({
  ...(await orig<typeof import('../clients/panels')>()),
  listServices: async () => {
    studio.asked++;
    if (studio.fail) throw new Error('no table');
    return studio.services;
  },
  listSessionTypes: async () => studio.sessionTypes,
}));

let m: Mounted | null = null;
beforeEach(() => {
  Object.assign(studio, { services: [], sessionTypes: [], fail: false, asked: 0 });
  localStorage.clear();
});
afterEach(() => {
  m?.dispose();
  m = null;
});

async function openGuide(options: Parameters<typeof mountShell>[0] = {}) {
  m = await mountShell(options);
  const { SetupGuide } = await import('./SetupGuide');
  const onFinish = vi.fn();
  await m.show(<SetupGuide onFinish={onFinish} />);
  await m.waitFor(() => !!m!.root.querySelector('.step-list'), 'the guide');
  const g = m;
  return {
    onFinish,
    finish: () => g.root.querySelector('.page-head .btn.primary') as HTMLButtonElement,
    title: () => g.root.querySelector('.card-head h2')!.textContent,
    next: () => g.root.querySelector('.card-head .row .btn:not(.ghost)') as HTMLButtonElement,
    back: () => buttonNamed(g.root, 'Back')!,
    steps: () => [...g.root.querySelectorAll('.step-list .step')] as HTMLButtonElement[],
    bar: () => (g.root.querySelector('.progress > div') as HTMLElement).style.width,
  };
}

describe('the setup guide on a fresh profile', () => {
  it('starts empty, finish disabled, optional steps offer Skip for now', async () => {
    const g = await openGuide();
    expect(m!.root.querySelector('h1')!.textContent).toBe('Set up TOLVANDREKSA');
    expect(m!.root.querySelector('.page-head p')!.textContent).toBe(
      'Steps 1 to 4 are all you need before your first search. The rest can wait. Steps 10 to 15 get you ready to take on clients: proposals, payments, booking and galleries. You can come back here any time from Settings.',
    );
    expect(g.finish().textContent).toBe('Finish steps 1 to 4');
    expect(g.finish().disabled).toBe(true);
    expect(g.bar()).toBe('0%');
    expect([...m!.root.querySelectorAll('.step-group')].map((e) => e.textContent)).toEqual(['Finding and pitching', 'Taking on clients']);
    expect(g.steps().map((s) => s.textContent)).toEqual([
      '1AI Assistance', '2Home location', '3Sending mailbox', '4Domain health',
      '5Replies inbox · optional', '6Your voice · optional', '7Industries and signals · optional', '8Hosting · optional', '9Integrations · optional',
      '10Business and payments · optional', '11Services and pricing · optional', '12Scheduling · optional', '13Galleries · optional',
      '14Website form · optional', '15Backups · optional',
    ]);
    expect(g.title()).toBe('1. AI Assistance');
    expect(g.back().disabled).toBe(true);
    // Required steps still move on with Next; optional ones say Skip for now.
    for (let i = 0; i < 4; i++) {
      expect(g.next().textContent).toBe('Next');
      await m!.click(g.next());
    }
    expect(g.title()).toBe('5. Replies inbox');
    for (let i = 4; i < 14; i++) {
      expect(g.next().textContent).toBe('Skip for now');
      await m!.click(g.next());
    }
    expect(g.title()).toBe('15. Backups');
    expect(g.next().disabled).toBe(true);
    await m!.click(g.back());
    expect(g.title()).toBe('14. Website form');
    await m!.click(g.steps()[2]);
    expect(g.title()).toBe('3. Sending mailbox');
    expect(g.steps()[2].className).toBe('step active');
    // The step's how-to box starts open in the guide, with the step's panel below it.
    expect((m!.root.querySelector('.card details.howto') as HTMLDetailsElement).open).toBe(true);
    expect(m!.root.querySelector('.card .howto-steps li b')!.textContent).toBe('Pick your email provider');
  });

  it('marking the four required steps enables the finish button; finishing stores setupDismissed, then calls onFinish', async () => {
    const g = await openGuide();
    for (const id of ['claude', 'home', 'sending']) await m!.settings.markStep(id);
    await m!.waitFor(() => g.steps()[2].classList.contains('done'), 'done marks');
    expect(g.steps()[0].className).toBe('step active done');
    expect(g.steps()[0].querySelector('.dot')!.textContent).toBe('✓');
    expect(g.next().textContent).toBe('Next');
    expect(g.finish().disabled).toBe(true);
    await m!.settings.markStep('domain');
    await m!.waitFor(() => !g.finish().disabled, 'the finish button');
    expect(g.finish().textContent).toBe('Start finding leads');
    expect(g.bar()).toBe(`${(4 / 15) * 100}%`);
    await m!.click(g.finish());
    await m!.waitFor(() => g.onFinish.mock.calls.length > 0, 'onFinish');
    expect((await m!.settings.reloadSettings()).setupDismissed).toBe(true);
  });

  it('a failed store of setupDismissed keeps the guide open', async () => {
    const g = await openGuide({
      wrap: (b): IpcBridge => ({
        ...b,
        invoke: (cmd, args) =>
          cmd === 'plugin:sql|execute' && JSON.stringify(args).includes('setupDismissed') ? Promise.reject('disk I/O error') : b.invoke(cmd, args),
      }),
    });
    for (const id of ['claude', 'home', 'sending', 'domain']) await m!.settings.markStep(id);
    await m!.waitFor(() => !g.finish().disabled, 'the finish button');
    await m!.click(g.finish());
    // Nothing should happen: the guide would finish within this fixed wait.
    await new Promise((r) => setTimeout(r, 20));
    expect(g.onFinish).not.toHaveBeenCalled();
    expect(m!.root.querySelector('h1')!.textContent).toBe('Set up TOLVANDREKSA');
  });
});

describe('derived client steps', () => {
  it('the services count is read when the guide opens and again on each change of step', async () => {
    const g = await openGuide();
    const services = () => g.steps()[10];
    expect(services().classList.contains('done')).toBe(false);
    const asked = studio.asked;
    studio.services = [{ id: 's1' }];
    // Not re-read after a save alone.
    await m!.settings.saveSettings({ businessName: 'Lumen Studio' });
    await m!.waitFor(() => g.steps()[9].classList.contains('done'), 'business done');
    expect(services().classList.contains('done')).toBe(false);
    await m!.click(services());
    await m!.waitFor(() => services().classList.contains('done'), 'services done');
    expect(studio.asked).toBeGreaterThan(asked);
    expect(g.next().textContent).toBe('Next');
    // Retired again: derived, so it turns back.
    studio.services = [];
    await m!.click(g.next());
    await m!.waitFor(() => !services().classList.contains('done'), 'services open again');
  });

  it('a failed count leaves its step open and says why; the other count still counts', async () => {
    studio.fail = true;
    studio.sessionTypes = [{ id: 't1' }];
    const g = await openGuide();
    await m!.settings.saveSettings({ calendarProvider: 'google' });
    await m!.click(g.steps()[11]);
    await m!.waitFor(() => g.steps()[11].classList.contains('done'), 'scheduling done');
    expect(g.steps()[10].classList.contains('done')).toBe(false);
    expect(m!.root.querySelector('.read-failed')!.textContent).toContain("Couldn't read your packages and session types: no table");
  });
});

describe('a second computer', () => {
  it('the first screen offers joining a sync folder, with the sync panel behind its button; later steps do not', async () => {
    const g = await openGuide();
    expect(m!.root.querySelector('.join-sync')!.textContent).toBe('Already use TOLVANDREKSA on another computer?Join its sync folder');
    await m!.click(buttonNamed(m!.root, 'Join its sync folder'));
    await m!.waitFor(() => !!buttonNamed(m!.root, 'Turn on sync'), 'the sync panel');
    await m!.click(g.steps()[1]);
    await m!.waitFor(() => g.title() === '2. Home location', 'step 2');
    expect(m!.root.querySelector('.join-sync')).toBeNull();
  });
});
