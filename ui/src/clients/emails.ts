// Client e-mail: editable templates, the automations that fire them on events and timers, and the outbox
// every client e-mail passes through, so each goes out at most once and the "Ask first" ones wait.
// The parts live beside this file; this one gathers what the rest of the app imports.

export {
  BUILTIN_TEMPLATES,
  DEFAULT_AUTOMATIONS,
  LATER_TRIGGERS,
  TRIGGERS,
  defaultAutomationId,
  triggerOf,
  type DefaultAutomation,
  type EmailTemplate,
  type Trigger,
} from '../kit/emailCopy';
export {
  deleteAutomation,
  listAutomations,
  listTemplates,
  rowToAutomation,
  rowToOutbox,
  rowToTemplate,
  saveAutomation,
  saveTemplate,
  seedClientEmails,
  type Automation,
  type AutomationFields,
  type OutboxItem,
} from './emailRows';
export { bookingLocationLine, emailContext, fillPlaceholders, unlinkable, type EmailContext } from './placeholders';
export {
  GONE,
  HELD_NOTE,
  HELD_NOTICE,
  PUBLIC_FORM_LIMITS,
  PUBLIC_FORM_TRIGGERS,
  fireTrigger,
  getOutboxItem,
  listOutbox,
  queueTemplateEmail,
  sendOutboxItem,
  skipOutboxItem,
  type FireOptions,
  type QueueRequest,
} from './outbox';
export { runTimedAutomations } from './automations';
