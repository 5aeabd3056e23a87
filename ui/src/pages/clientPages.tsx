// The Clients page (every project by stage), the page of one project, and the Money page.
// Each page lives in clients/; this file gathers them for the shell.

export { ClientsPage, NEED_NAME_AND_TITLE } from './clients/ClientsPage';
export { MoneyPage, moneyView, type MoneyView } from './clients/MoneyPage';
export { HOSTING_NOTICE, ProjectPage } from './clients/ProjectPage';
export { shootTimes } from './clients/projectCards';
export { RELOAD_AFTER_MS, ROWS_AT_ONCE } from './clients/shared';
