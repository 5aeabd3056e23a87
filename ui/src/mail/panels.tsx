// Settings panels of this subsystem; each shows its title until its content lands.
import { PanelFrame } from '../kit/EmptyPanel';

export function SendingPanel() {
  return <PanelFrame title="Sending" />;
}

export function DomainHealthPanel() {
  return <PanelFrame title="Domain health" />;
}

export function InboxPanel() {
  return <PanelFrame title="Inbox" />;
}

export { VoicePanel } from './voicePanel';

export function DigestAndSchedulesPanel() {
  return <PanelFrame title="Digest and schedules" />;
}

export function EmailDesignPanel() {
  return <PanelFrame title="Email design" />;
}

export function NewsletterPanel() {
  return <PanelFrame title="Newsletter" />;
}

export function DoNotContactPanel() {
  return <PanelFrame title="Do-not-contact" />;
}

