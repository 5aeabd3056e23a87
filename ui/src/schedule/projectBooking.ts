// What a booking does to its project beyond the bookings table, through what the clients folder registers
// when it loads: schedule sits below clients, so it can't import them.

import type { ProjectFields } from '../store/records';

/** A proposal as a booking reads it: whether and when it was accepted, and the package chosen. */
export interface ProposalAnswer {
  status: string;
  acceptedAt: string | null;
  accepted: { packageId: string | null } | null;
}

/** What a booking does to its project beyond the bookings table (the shoot time, the client's e-mails, the
 * portal) and the proposals it reads; clients register when they load. */
export interface ProjectBooking {
  updateProject(id: string, fields: ProjectFields): Promise<void>;
  /** Queues the trigger's client e-mails; the notice when it began holding public-form mail, else null. */
  fireTrigger(
    trigger: string,
    context: { projectId: string; bookingId: string },
    options: { ics: string; key: string; publicForm?: boolean },
  ): Promise<string | null>;
  publishPortal(projectId: string): Promise<unknown>;
  /** Newest first. */
  proposalsFor(projectId: string): Promise<readonly ProposalAnswer[]>;
}

let projectSide: ProjectBooking | null = null;

export function bookProjectsWith(side: ProjectBooking): void {
  projectSide = side;
}

function clientsPart(): ProjectBooking {
  if (!projectSide) throw new Error("Clients haven't loaded, so a booking can't update its project or e-mail the client.");
  return projectSide;
}

export const updateProject: ProjectBooking['updateProject'] = async (id, fields) => clientsPart().updateProject(id, fields);
export const fireTrigger: ProjectBooking['fireTrigger'] = async (trigger, context, options) => clientsPart().fireTrigger(trigger, context, options);
export const publishPortal: ProjectBooking['publishPortal'] = async (projectId) => clientsPart().publishPortal(projectId);
export const proposalsFor: ProjectBooking['proposalsFor'] = async (projectId) => clientsPart().proposalsFor(projectId);
