// A lead becomes a client and a project in one step.

import { getLead, listContacts, updateLead } from '../leads';
import { briefAnswersFor } from '../publish';
import { createClient, createProject, findClientByEmail, genreForLead, logActivity, updateClient, type Project } from './records';

export interface StartOptions {
  email?: string;
  contactName?: string;
  phone?: string;
  /** What was said on the call. */
  note?: string;
}

const firstFilled = (...values: unknown[]) => {
  for (const v of values) {
    const t = typeof v === 'string' ? v.trim() : '';
    if (t) return t;
  }
  return '';
};

const joined = (parts: readonly string[], by: string) => parts.filter((p) => p.trim() !== '').join(by);

export async function startProjectFromLead(leadId: string, options: StartOptions = {}): Promise<Project> {
  const lead = await getLead(leadId);
  if (!lead) throw new Error('Lead not found.');
  const [briefs, contacts] = await Promise.all([briefAnswersFor(leadId), listContacts(leadId)]);
  const brief = briefs[0]?.data ?? {};

  const email = firstFilled(options.email, brief.email, lead.email, contacts.find((c) => c.email.trim())?.email);
  const name = firstFilled(options.contactName, brief.name, lead.contactName, contacts.find((c) => c.name.trim())?.name);
  const namedContact = name ? contacts.find((c) => c.name.trim().toLowerCase() === name.toLowerCase()) : undefined;
  const phone = firstFilled(options.phone, brief.phone, namedContact?.phone, lead.phone);

  const event = lead.event;
  let client = await findClientByEmail(email);
  if (client) {
    if (!client.leadId) await updateClient(client.id, { leadId: lead.id });
  } else {
    client = await createClient({
      name: firstFilled(name, event?.organizer, lead.name),
      email,
      phone,
      company: event ? event.organizer ?? '' : lead.name,
      address: event ? '' : lead.address,
      leadId: lead.id,
      notes: lead.notes ? 'From the lead: ' + lead.notes.slice(0, 600) : '',
    });
  }

  const shootIdea = typeof lead.audit?.shootIdea === 'string' ? lead.audit.shootIdea : '';
  const project = await createProject({
    clientId: client.id,
    leadId: lead.id,
    title: event ? lead.name : `${lead.name} shoot`,
    genre: genreForLead(lead.industry, event?.type),
    status: 'inquiry',
    shootStart: event?.start || null,
    shootEnd: event?.end || null,
    location: event ? joined([event.venue ?? '', lead.address], ', ') : lead.address,
    notes: joined(
      [
        options.note?.trim() ? 'From the call: ' + options.note.slice(0, 1500) : '',
        shootIdea.trim() ? 'Shoot idea from the review: ' + shootIdea : '',
      ],
      '\n\n',
    ),
  });
  await logActivity(project.id, 'lead', `Started from the lead "${lead.name}".`);
  await updateLead(lead.id, { status: 'client' });
  return project;
}
