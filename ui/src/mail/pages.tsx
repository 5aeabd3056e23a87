// Pages of this subsystem; each shows its title until its content lands.
export { ApprovalQueuePage } from './QueuePage';

export { RepliesPage, ReplyCard } from './RepliesPage';

