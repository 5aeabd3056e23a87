// Pages of this subsystem; each shows its title until its content lands.
import { PageFrame } from '../kit/EmptyPage';
import type { Go } from '../shell/nav';

export { TodayPage } from './TodayPage';
export { FindLeadsPage } from './FindLeadsPage';
export { LeadsPage } from './LeadsPage';

export function LeadPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Lead" />;
}

export { AnalyticsPage } from './AnalyticsPage';

