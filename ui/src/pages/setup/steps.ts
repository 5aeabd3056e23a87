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

const placed = (v: unknown) => typeof v === 'number' && Number.isFinite(v);

/**
 * On a computer that syncs, the settings of a first-group step can have come from another computer, where
 * the step was done; its marks stay with that computer, so the step counts as done here once its settings
 * are in. The AI key is kept on each computer and never comes over, so that step is always done here.
 */
const CAME_BY_SYNC: Readonly<Record<string, (s: Settings) => boolean>> = {
  home: (s) => filled(s.homeLabel) && placed(s.homeLat) && placed(s.homeLng),
  sending: (s) => filled(s.fromEmail) && filled(s.smtpHost) && filled(s.smtpUsername),
  domain: (s) => filled(s.fromEmail) && filled(s.postalAddress),
  inbox: (s) => filled(s.imapHost) && filled(s.imapUsername),
  voice: (s) => filled(s.voiceProfile),
  hosting: (s) => filled(s.sftpHost) && filled(s.sftpUsername),
};

/** Whether this step's settings arrived through sync. */
export function cameBySync(id: string, s: Settings): boolean {
  return !!s.syncEnabled && (CAME_BY_SYNC[id]?.(s) ?? false);
}

function flags(s: Settings): Record<string, boolean> {
  const done = s.setupDone;
  return done && typeof done === 'object' ? (done as Record<string, boolean>) : {};
}

export function requiredStepsDone(s: Settings): boolean {
  const done = flags(s);
  return SETUP_STEPS.every((step) => !step.required || done[step.id] === true || cameBySync(step.id, s));
}

export function isStepDone(step: SetupStep & { doneIf?: SetupGuideStep['doneIf'] }, s: Settings, counts: SetupCounts): boolean {
  if (flags(s)[step.id] === true || cameBySync(step.id, s)) return true;
  return step.doneIf ? step.doneIf(s, counts) : false;
}
