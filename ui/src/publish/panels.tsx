// Settings panels of this subsystem; each shows its title until its content lands.
import { PanelFrame } from '../kit/EmptyPanel';

export { HostingPanel } from './HostingPanel';

export function ThemePanel() {
  return <PanelFrame title="Theme" />;
}
