import type { Settings } from '../../store/settings';

export interface SetupStep {
  id: string;
  label: string;
  required: boolean;
}

export const SETUP_STEPS: readonly SetupStep[] = [
  { id: 'claude', label: 'AI Assistance', required: true },
  { id: 'home', label: 'Home location', required: true },
  { id: 'sending', label: 'Sending mailbox', required: true },
  { id: 'domain', label: 'Domain health', required: true },
  { id: 'inbox', label: 'Replies inbox', required: false },
  { id: 'voice', label: 'Your voice', required: false },
  { id: 'targets', label: 'Industries and signals', required: false },
  { id: 'hosting', label: 'Hosting', required: false },
  { id: 'integrations', label: 'Integrations', required: false },
];

export function requiredStepsDone(s: Settings): boolean {
  const done = (s.setupDone ?? {}) as Record<string, boolean>;
  return SETUP_STEPS.every((step) => !step.required || done[step.id] === true);
}
