// Settings panels of this subsystem; each shows its title until its content lands.
import { PanelFrame } from '../kit/EmptyPanel';

export { AiAssistancePanel } from './ai/AiAssistancePanel';

export function HomeAndAreaPanel() {
  return <PanelFrame title="Home and area" />;
}

export function IndustriesAndSignalsPanel() {
  return <PanelFrame title="Industries and signals" />;
}

export function IntegrationsPanel() {
  return <PanelFrame title="Integrations" />;
}

export function ScoringWeightsPanel() {
  return <PanelFrame title="Scoring weights" />;
}

