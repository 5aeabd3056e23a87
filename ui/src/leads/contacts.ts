// The people saved on a lead, so that mail from any of them finds the lead.

import { db } from '../store';
import { text } from './store';

export interface Contact {
  id: string;
  leadId: string;
  name: string;
  role: string;
  email: string;
  phone: string;
  source: string;
  createdAt: string;
}

export function rowToContact(r: Record<string, unknown>): Contact {
  return {
    id: text(r.id),
    leadId: text(r.lead_id),
    name: text(r.name),
    role: text(r.role),
    email: text(r.email),
    phone: text(r.phone),
    source: text(r.source),
    createdAt: text(r.created_at),
  };
}

/** The lead's contacts, oldest first. */
export async function listContacts(leadId: string): Promise<Contact[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    'SELECT * FROM lead_contacts WHERE lead_id = $1 ORDER BY created_at ASC, rowid ASC',
    [leadId],
  );
  return rows.map(rowToContact);
}
