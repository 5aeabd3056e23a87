// Pages of this subsystem; each shows its title until its content lands.
import { PageFrame } from '../kit/EmptyPage';
import type { Go } from '../shell/nav';

export function ClientsPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Clients" />;
}

export function ProjectPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Project" />;
}

export function MoneyPage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Money" />;
}

