// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { mountShell, type Mounted } from '../testing/mount';

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
  localStorage.clear();
});

describe('the setup guide and saved services', () => {
  it('turns the services step done once an active service is saved', async () => {
    m = await mountShell();
    const clients = await import('./index');
    const { SETUP_GUIDE_STEPS } = await import('../pages/setup/steps');
    const { SetupGuide } = await import('../app/SetupGuide');
    const at = SETUP_GUIDE_STEPS.findIndex((s) => s.id === 'services');
    const step = () => m!.root.querySelectorAll('.step-list .step')[at] as HTMLButtonElement;

    const hidden = await clients.saveService({ name: 'Old package' });
    await clients.saveService({ id: hidden, active: false });
    await m.show(<SetupGuide onFinish={() => {}} />);
    await m.waitFor(() => !!step(), 'the guide');
    expect(step().classList.contains('done')).toBe(false);

    await clients.saveService({ name: 'Half day', priceCents: 90000 });
    // The guide reads the count again when the step changes.
    await m.click(step());
    await m.waitFor(() => step().classList.contains('done'), 'the services step done');
    // The first mount loads the whole shell; a busy machine needs more than the default time.
  }, 30000);
});
