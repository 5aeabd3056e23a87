// Settings panels of this subsystem; each shows its title until its content lands.
import { PanelFrame } from '../kit/EmptyPanel';

export function InboxPanel() {
  return <PanelFrame title="Inbox" />;
}

export { VoicePanel } from './voicePanel';

export function DigestAndSchedulesPanel() {
  return <PanelFrame title="Digest and schedules" />;
}

export function NewsletterPanel() {
  return <PanelFrame title="Newsletter" />;
}

export { DoNotContactPanel, DomainHealthPanel, EmailDesignPanel, SendingPanel } from './sendingPanels';
