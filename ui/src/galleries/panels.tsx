// Settings panels of this subsystem; each shows its title until its content lands.
import { PanelFrame } from '../kit/EmptyPanel';

export function GalleriesPanel() {
  return <PanelFrame title="Galleries" />;
}

