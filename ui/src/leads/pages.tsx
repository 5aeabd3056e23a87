// Pages of this subsystem.

export { FindLeadsPage } from './FindLeadsPage';
export { LeadsPage } from './LeadsPage';

export { AnalyticsPage } from './AnalyticsPage';

