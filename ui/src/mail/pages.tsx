// Pages of this subsystem; each shows its title until its content lands.
import { PageFrame } from '../kit/EmptyPage';
import type { Go } from '../shell/nav';

export function ApprovalQueuePage(_props: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  return <PageFrame title="Approval queue" />;
}

export { RepliesPage, ReplyCard } from './RepliesPage';

