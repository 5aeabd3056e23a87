// Clients and jobs: the records, money helpers and contract templates other parts of the program call.
import { listenToEventMoves } from '../leads/eventMove';
import { bookProjectsWith } from '../schedule/projectBooking';
import { proposalsFor } from './business';
import { fireTrigger } from './outbox';
import { publishPortal } from './portal';
import { moveLeadProjects, updateProject } from './records';

export {
  BEFORE_DELIVERY,
  CLOSED_STATUSES,
  NOT_BOOKED,
  OPEN_STAGES,
  PROJECT_STATUSES,
  PROJECT_STATUS_LABELS,
  activityFor,
  activityWrite,
  createClient,
  createProject,
  deleteProject,
  deleteService,
  findClientByEmail,
  genreForLead,
  getClient,
  getProject,
  listProjects,
  listServices,
  logActivity,
  newClient,
  newProject,
  patch,
  patchWrite,
  rowToClient,
  rowToProject,
  rowToService,
  saveService,
  updateClient,
  updateProject,
} from './records';
export type {
  Activity,
  Client,
  NewClient,
  NewProject,
  Project,
  ProjectFields,
  ProjectLine,
  ProjectStatus,
  Service,
  ServiceFields,
} from './records';
export { startProjectFromLead } from './startFromLead';
export type { StartOptions } from './startFromLead';
export {
  formatCents,
  getInstallment,
  getInvoice,
  getProposal,
  installmentsFor,
  invoicesFor,
  listAllInstallments,
  moneyByProject,
  parseMoneyToCents,
  percentOf,
  projectMoney,
  proposalBySlug,
  proposalsFor,
  rowToInstallment,
  rowToInvoice,
  rowToProposal,
  rowToSignature,
  signaturesFor,
  splitDeposit,
} from './business';
export type { AcceptedChoice, Installment, InstallmentLine, Invoice, InvoiceItem, Money, Proposal, Signature } from './business';
export {
  CONTRACT_FILLINS,
  CONTRACT_SCRIPT,
  STARTER_CONTRACTS,
  amounts,
  deleteContractTemplate,
  fill,
  fillContract,
  fillKnown,
  getContractTemplate,
  listContractTemplates,
  money,
  restoreContractTemplate,
  rowToContractTemplate,
  saveContractTemplate,
  sha256Hex,
  signedChoice,
  stateName,
  tokens,
} from './contracts';
export type { Amounts, Choice, ContractTemplate, MoneyTokens, Offer, OfferAddon, OfferPackage } from './contracts';

export {
  CONSENT,
  balanceDueText,
  contractBase,
  createProposal,
  deleteProposal,
  handleProposalView,
  finishSignatures,
  handleSignature,
  proposalHtml,
  republishProposal,
  sendProposal,
  updateProposal,
} from './proposals';
export type { ProposalFields } from './proposals';
export { CONTRACT_TERMS, writeContract } from './contractWriter';
export type { ContractDraft, ContractRequest } from './contractWriter';

/** Saves the signed agreement as a PDF into the project's folder; the PDF writer loads on first use. */
export async function saveSignedContractPdf(proposalId: string): Promise<string> {
  return (await import('./contractPdf')).saveSignedContractPdf(proposalId);
}
export { ProposalEditor, ProposalSection, SessionsSection } from './projectSections';

export {
  BUILTIN_TEMPLATES,
  DEFAULT_AUTOMATIONS,
  TRIGGERS,
  deleteAutomation,
  emailContext,
  fireTrigger,
  listAutomations,
  listOutbox,
  listTemplates,
  queueTemplateEmail,
  runTimedAutomations,
  saveAutomation,
  saveTemplate,
  seedClientEmails,
  sendOutboxItem,
  skipOutboxItem,
} from './emails';
export type { Automation, EmailContext, EmailTemplate, OutboxItem, Trigger } from './emails';
export { BRIEF_QUESTIONS, briefFor, contractHtml, handleProjectBrief, planShoot, projectBase, publishPortal } from './portal';
export type { ProjectBrief, ShootPlan } from './portal';
export { removeProject } from './removal';
export { OutboxQueue } from './ui';
export {
  balanceDueFromShoot,
  checkPayments,
  createInvoice,
  emailInvoice,
  ensurePayLinks,
  invoiceFromProposal,
  markUnpaid,
  moveDueDate,
  publishInvoice,
  recordPayment,
  totals,
  voidInvoice,
} from './invoices';
export type { ScheduleEntry } from './invoices';
export { NO_STRIPE_KEY, stripeMode, testStripe } from './stripe';
export { CLIENT_TYPES, SENIORITY, USAGE_RIGHTS, blankJob, costQuote, driveBetween, hourlyFloor, photosIn, priceJob, pricingProfile } from './pricing';
export type { PriceJob, PriceResult } from './pricing';
export { PricingAssistant } from './pricingAssistant';

// A moved event lead takes its open projects and their shoot bookings along.
listenToEventMoves({ projects: moveLeadProjects });

// A booking moves its project's shoot time, e-mails the client, republishes the portal and reads the
// accepted package through clients.
bookProjectsWith({ updateProject, fireTrigger, publishPortal, proposalsFor });
