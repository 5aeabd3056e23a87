// Settings panels of this subsystem; each shows its title until its content lands.
import { PanelFrame } from '../kit/EmptyPanel';

export { BusinessPaymentsPanel, ServicesPricingPanel } from './businessPanels';

export { WebsiteFormPanel } from './websiteFormPanel';

export function PricingProfilePanel() {
  return <PanelFrame title="Pricing profile" />;
}

export function ContractsPanel() {
  return <PanelFrame title="Contracts" />;
}


export { listServices } from './records';
export { ClientEmailsPanel } from './emailsPanel';

export { listSessionTypes } from '../schedule/index';
