import type { ComponentType } from 'preact';
import {
  AiAssistancePanel,
  HomeAndAreaPanel,
  IndustriesAndSignalsPanel,
  IntegrationsPanel,
  ScoringWeightsPanel,
} from '../../leads/panels';
import {
  DigestAndSchedulesPanel,
  DoNotContactPanel,
  DomainHealthPanel,
  EmailDesignPanel,
  InboxPanel,
  NewsletterPanel,
  SendingPanel,
  VoicePanel,
} from '../../mail/panels';
import { HostingPanel } from '../../publish/panels';
import { ThemePanel } from '../../pages/ThemePanel';
import {
  BusinessPaymentsPanel,
  ClientEmailsPanel,
  ContractsPanel,
  PricingProfilePanel,
  ServicesPricingPanel,
  WebsiteFormPanel,
} from '../../clients/panels';
import { SchedulingPanel } from '../../schedule/panels';
import { GalleriesPanel } from '../../galleries/panels';
import { BackupsPanel } from '../../sync/BackupsPanel';
import { SyncComputersPanel } from '../../sync/SyncComputersPanel';
import { NotificationsPanel } from '../NotificationsPanel';

export interface SettingsSection {
  id: string;
  label: string;
  group: string;
  panel: ComponentType;
}

const BASICS = 'The basics';
const FINDING = 'Finding leads';
const PITCHING = 'Pitching';
const CLIENTS = 'Clients and jobs';

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { group: BASICS, id: 'claude', label: 'AI Assistance', panel: AiAssistancePanel },
  { group: BASICS, id: 'home', label: 'Home and area', panel: HomeAndAreaPanel },
  { group: BASICS, id: 'hosting', label: 'Hosting', panel: HostingPanel },
  { group: BASICS, id: 'integrations', label: 'Integrations', panel: IntegrationsPanel },
  { group: BASICS, id: 'automation', label: 'Digest and schedules', panel: DigestAndSchedulesPanel },
  { group: BASICS, id: 'backups', label: 'Backups', panel: BackupsPanel },
  { group: BASICS, id: 'sync', label: 'Sync computers', panel: SyncComputersPanel },
  { group: BASICS, id: 'notifications', label: 'Notifications', panel: NotificationsPanel },
  { group: BASICS, id: 'theme', label: 'Theme', panel: ThemePanel },
  { group: FINDING, id: 'targets', label: 'Industries and signals', panel: IndustriesAndSignalsPanel },
  { group: FINDING, id: 'scoring', label: 'Scoring weights', panel: ScoringWeightsPanel },
  { group: PITCHING, id: 'voice', label: 'Your voice', panel: VoicePanel },
  { group: PITCHING, id: 'sending', label: 'Sending', panel: SendingPanel },
  { group: PITCHING, id: 'design', label: 'Email design', panel: EmailDesignPanel },
  { group: PITCHING, id: 'inbox', label: 'Inbox', panel: InboxPanel },
  { group: PITCHING, id: 'domain', label: 'Domain health', panel: DomainHealthPanel },
  { group: PITCHING, id: 'newsletter', label: 'Newsletter', panel: NewsletterPanel },
  { group: PITCHING, id: 'dnc', label: 'Do-not-contact', panel: DoNotContactPanel },
  { group: CLIENTS, id: 'business', label: 'Business and payments', panel: BusinessPaymentsPanel },
  { group: CLIENTS, id: 'webform', label: 'Website form', panel: WebsiteFormPanel },
  { group: CLIENTS, id: 'services', label: 'Services and pricing', panel: ServicesPricingPanel },
  { group: CLIENTS, id: 'pricing', label: 'Pricing profile', panel: PricingProfilePanel },
  { group: CLIENTS, id: 'contracts', label: 'Contracts', panel: ContractsPanel },
  { group: CLIENTS, id: 'scheduling', label: 'Scheduling', panel: SchedulingPanel },
  { group: CLIENTS, id: 'galleries', label: 'Galleries', panel: GalleriesPanel },
  { group: CLIENTS, id: 'clientemails', label: 'Client emails', panel: ClientEmailsPanel },
];
