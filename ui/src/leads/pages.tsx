// Pages of this subsystem; each shows its title until its content lands.
import { PageFrame } from '../kit/EmptyPage';
import type { Go } from '../shell/nav';

export function TodayPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Today" />;
}

export function FindLeadsPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Find leads" />;
}

export function LeadsPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Leads" />;
}

export function LeadPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Lead" />;
}

export { AnalyticsPage } from './AnalyticsPage';

