// Settings panels of this subsystem; each shows its title until its content lands.
import { PanelFrame } from '../kit/EmptyPanel';

export function BackupsPanel() {
  return <PanelFrame title="Backups" />;
}

export function SyncComputersPanel() {
  return <PanelFrame title="Sync computers" />;
}

