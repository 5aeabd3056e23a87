// Pages of this subsystem.

export { FindLeadsPage } from './FindLeadsPage';

export { AnalyticsPage } from './AnalyticsPage';

