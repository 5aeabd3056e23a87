import type { ComponentType } from 'preact';
import type { Settings } from '../../store/settings';
import { AiAssistancePanel, HomeAndAreaPanel, IndustriesAndSignalsPanel, IntegrationsPanel } from '../../leads/panels';
import { DomainHealthPanel, InboxPanel, SendingPanel, VoicePanel } from '../../mail/panels';
import { HostingPanel } from '../../publish/panels';
import { BusinessPaymentsPanel, ServicesPricingPanel, WebsiteFormPanel } from '../../clients/panels';
import { SchedulingPanel } from '../../schedule/panels';
import { GalleriesPanel } from '../../galleries/panels';
import { BackupsPanel } from '../../sync/BackupsPanel';

export interface SetupStep {
  id: string;
  label: string;
  required: boolean;
  panel: ComponentType;
}

/** The numbers of active services and session types, read by the guide. */
export interface SetupCounts {
  services: number;
  sessionTypes: number;
}

export const FIRST_GROUP = 'Finding and pitching';
export const CLIENT_GROUP = 'Taking on clients';

export interface SetupGuideStep extends SetupStep {
  group: string;
  doneIf?: (s: Settings, counts: SetupCounts) => boolean;
}

export const SETUP_STEPS: readonly SetupStep[] = [
  { id: 'claude', label: 'AI Assistance', required: true, panel: AiAssistancePanel },
  { id: 'home', label: 'Home location', required: true, panel: HomeAndAreaPanel },
  { id: 'sending', label: 'Sending mailbox', required: true, panel: SendingPanel },
  { id: 'domain', label: 'Domain health', required: true, panel: DomainHealthPanel },
  { id: 'inbox', label: 'Replies inbox', required: false, panel: InboxPanel },
  { id: 'voice', label: 'Your voice', required: false, panel: VoicePanel },
  { id: 'targets', label: 'Industries and signals', required: false, panel: IndustriesAndSignalsPanel },
  { id: 'hosting', label: 'Hosting', required: false, panel: HostingPanel },
  { id: 'integrations', label: 'Integrations', required: false, panel: IntegrationsPanel },
];

const filled = (v: unknown) => typeof v === 'string' && v.trim() !== '';
const nonEmpty = (v: unknown) => typeof v === 'string' && v !== '';

export const SETUP_GUIDE_STEPS: readonly SetupGuideStep[] = [
  ...SETUP_STEPS.map((step) => ({ ...step, group: FIRST_GROUP })),
  {
    id: 'business',
    label: 'Business and payments',
    required: false,
    group: CLIENT_GROUP,
    panel: BusinessPaymentsPanel,
    doneIf: (s) => filled(s.businessName),
  },
  {
    id: 'services',
    label: 'Services and pricing',
    required: false,
    group: CLIENT_GROUP,
    panel: ServicesPricingPanel,
    doneIf: (_s, c) => c.services > 0,
  },
  {
    id: 'scheduling',
    label: 'Scheduling',
    required: false,
    group: CLIENT_GROUP,
    panel: SchedulingPanel,
    doneIf: (s, c) => s.calendarProvider !== 'none' && c.sessionTypes > 0,
  },
  {
    id: 'galleries',
    label: 'Galleries',
    required: false,
    group: CLIENT_GROUP,
    panel: GalleriesPanel,
    doneIf: (s) => filled(s.galleriesFolder),
  },
  {
    id: 'webform',
    label: 'Website form',
    required: false,
    group: CLIENT_GROUP,
    panel: WebsiteFormPanel,
    doneIf: (s) => nonEmpty(s.inquiryPublished) || nonEmpty(s.webhookToken),
  },
  {
    id: 'backups',
    label: 'Backups',
    required: false,
    group: CLIENT_GROUP,
    panel: BackupsPanel,
    doneIf: (s) => nonEmpty(s.backupLast),
  },
];

function flags(s: Settings): Record<string, boolean> {
  const done = s.setupDone;
  return done && typeof done === 'object' ? (done as Record<string, boolean>) : {};
}

export function requiredStepsDone(s: Settings): boolean {
  const done = flags(s);
  return SETUP_STEPS.every((step) => !step.required || done[step.id] === true);
}

export function isStepDone(step: SetupStep & { doneIf?: SetupGuideStep['doneIf'] }, s: Settings, counts: SetupCounts): boolean {
  if (flags(s)[step.id] === true) return true;
  return step.doneIf ? step.doneIf(s, counts) : false;
}
