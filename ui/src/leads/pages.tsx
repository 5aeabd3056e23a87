// Pages of this subsystem.

export { TodayPage } from './TodayPage';
export { FindLeadsPage } from './FindLeadsPage';
export { LeadsPage } from './LeadsPage';

export { LeadPage } from './leadPage';

export { AnalyticsPage } from './AnalyticsPage';

