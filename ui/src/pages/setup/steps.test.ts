import { describe, expect, it } from 'vitest';
import { DEFAULTS, type Settings } from '../../store/settings';
import { SETUP_GUIDE_STEPS, SETUP_STEPS, isStepDone, requiredStepsDone } from './steps';

const settings = (patch: Partial<Settings> = {}): Settings => ({ ...structuredClone(DEFAULTS), ...patch });
const step = (id: string) => SETUP_GUIDE_STEPS.find((s) => s.id === id)!;
const none = { services: 0, sessionTypes: 0 };

describe('the step lists', () => {
  it('the guide is the nine first-group steps unchanged, then six optional client steps', () => {
    expect(SETUP_GUIDE_STEPS.map((s) => s.id)).toEqual([
      'claude', 'home', 'sending', 'domain', 'inbox', 'voice', 'targets', 'hosting', 'integrations',
      'business', 'services', 'scheduling', 'galleries', 'webform', 'backups',
    ]);
    SETUP_STEPS.forEach((s, i) => {
      expect(SETUP_GUIDE_STEPS[i]).toMatchObject({ ...s, group: 'Finding and pitching' });
      expect(SETUP_GUIDE_STEPS[i].doneIf).toBeUndefined();
    });
    for (const s of SETUP_GUIDE_STEPS.slice(9)) expect(s).toMatchObject({ required: false, group: 'Taking on clients' });
    expect(SETUP_STEPS.filter((s) => s.required).map((s) => s.id)).toEqual(['claude', 'home', 'sending', 'domain']);
  });
});

describe('requiredStepsDone', () => {
  it('needs all four required flags, and nothing else counts', () => {
    expect(requiredStepsDone(settings())).toBe(false);
    expect(requiredStepsDone(settings({ setupDone: { claude: true, home: true, sending: true } }))).toBe(false);
    expect(requiredStepsDone(settings({ setupDone: { claude: true, home: true, sending: true, domain: false } }))).toBe(false);
    expect(requiredStepsDone(settings({ setupDone: { claude: true, home: true, sending: true, domain: true } }))).toBe(true);
    // Client steps judged done by their tests don't stand in for a required flag.
    expect(requiredStepsDone(settings({ businessName: 'Lumen', setupDone: { claude: true, home: true, sending: true } }))).toBe(false);
  });
  it('a damaged setupDone reads as no flags', () => {
    expect(requiredStepsDone(settings({ setupDone: null as unknown as Record<string, boolean> }))).toBe(false);
  });
});

describe('isStepDone', () => {
  const cases: [string, Partial<Settings>, { services: number; sessionTypes: number }, boolean][] = [
    ['claude', {}, none, false],
    ['claude', { setupDone: { claude: true } }, none, true],
    ['inbox', { setupDone: { claude: true } }, none, false],
    ['business', { businessName: '   ' }, none, false],
    ['business', { businessName: ' Lumen ' }, none, true],
    ['services', {}, { services: 0, sessionTypes: 3 }, false],
    ['services', {}, { services: 1, sessionTypes: 0 }, true],
    ['scheduling', { calendarProvider: 'none' }, { services: 0, sessionTypes: 2 }, false],
    ['scheduling', { calendarProvider: 'google' }, { services: 0, sessionTypes: 0 }, false],
    ['scheduling', { calendarProvider: 'google' }, { services: 0, sessionTypes: 1 }, true],
    ['galleries', { galleriesFolder: ' ' }, none, false],
    ['galleries', { galleriesFolder: '~/Pictures/Clients' }, none, true],
    ['webform', {}, none, false],
    ['webform', { webhookToken: 'a1b2' }, none, true],
    ['webform', { inquiryPublished: '2026-12-01T10:00:00Z' }, none, true],
    ['backups', {}, none, false],
    ['backups', { backupLast: '2026-12-14T07:00:00Z' }, none, true],
    // A flag alone also counts for a client step.
    ['backups', { setupDone: { backups: true } }, none, true],
  ];
  it.each(cases)('%s with %j and %j is %s', (id, patch, counts, want) => {
    expect(isStepDone(step(id), settings(patch), counts)).toBe(want);
  });
});

describe('steps whose settings came by sync', () => {
  const over: Partial<Settings> = {
    syncEnabled: true,
    homeLabel: 'Denver, CO',
    homeLat: 39.74,
    homeLng: -104.99,
    fromEmail: 'mara@lumen.test',
    smtpHost: 'mail.lumen.test',
    smtpUsername: 'mara@lumen.test',
    postalAddress: '1 Main St, Denver, CO',
  };
  it.each([
    ['home, mailbox and domain that came over count as done; the AI key never comes over', over, { home: true, sending: true, domain: true, claude: false }],
    ['the same settings typed here without sync wait for their own step', { ...over, syncEnabled: false }, { home: false, sending: false, domain: false, claude: false }],
    ['a home without its place, a mailbox without its login', { ...over, homeLat: null, smtpUsername: ' ' }, { home: false, sending: false, domain: true, claude: false }],
  ])('%s', (_name, patch, wanted) => {
    const s = settings(patch);
    expect(Object.fromEntries(Object.keys(wanted).map((id) => [id, isStepDone(step(id), s, none)]))).toEqual(wanted);
  });
  it('the guide lets a joined computer go once its own AI key is tested', () => {
    expect(requiredStepsDone(settings(over))).toBe(false);
    expect(requiredStepsDone(settings({ ...over, setupDone: { claude: true } }))).toBe(true);
  });
});
